// Several threads sharing one device: launches, uploads and downloads interleave; the error
// scopes, the pools and the pipeline cache must keep every thread's results its own.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>

#include "shared_device.hpp"
#include "tarvex_webgpu/application/elementwise/elementwise.hpp"

namespace tarvex_webgpu {
namespace {

namespace ops = tarvex_core::ops;
using namespace testing;

// Each thread repeatedly uploads its own data, computes (a + a) - round on the device and checks
// the read-back. Failures are counted in one slot per thread; the vector is sized before the
// threads start and no two threads write the same slot, so no lock is needed.
TEST(Concurrency, ThreadsShareOneDeviceWithoutCrossTalk) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 15;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const WebGpuDevice device = test_device();  // each thread its own clone
            for (int round = 0; round < kRounds; ++round) {
                // Lengths run from 100 to 114 in thread 0 and from 137 to 151 in thread 1, so no
                // two threads ever work on the same length.
                const std::size_t n =
                    100 + 37 * static_cast<std::size_t>(t) + static_cast<std::size_t>(round);
                std::vector<float> host(n);
                for (std::size_t i = 0; i < n; ++i)
                    host[i] = static_cast<float>(t * 1000 + round) + static_cast<float>(i);
                auto a = device.upload_with_hint<float>(host, PlacementHint::none());
                if (!a) {
                    ++failures[t];
                    continue;
                }
                auto sum = elementwise::binary_elementwise<ops::AddOp>(device, *a, *a);
                if (!sum) {
                    ++failures[t];
                    continue;
                }
                auto shifted = elementwise::scalar_elementwise<ops::SubOp>(
                    device, *sum, static_cast<float>(round));
                if (!shifted) {
                    ++failures[t];
                    continue;
                }
                std::vector<float> back(n);
                if (!device.stage_and_read<float>(shifted->buffer, n * 4, n * 4, back)) {
                    ++failures[t];
                    continue;
                }
                for (std::size_t i = 0; i < n; ++i) {
                    if (back[i] != (host[i] + host[i]) - static_cast<float>(round)) {
                        ++failures[t];
                        // Stopping at the first wrong element counts a bad round once.
                        break;
                    }
                }
            }
        });
    }
    // The joins must come before the counters are read, as they make the threads' writes visible
    // here.
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_FALSE(test_device().events().take_uncaptured_error());
}

// Each download's mapping may be completed by another thread's poll, which delivers the callback
// a moment later: every read-back must wait for its own callback, never report it missing.
TEST(Concurrency, EveryReadBackSucceedsUnderContention) {
    constexpr int kThreads = 8;
    constexpr int kReads = 500;
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &mutex, &failures] {
            const WebGpuDevice device = test_device();
            // The first element is the thread's number, so a result delivered to the wrong thread
            // differs.
            const std::vector<float> host = {static_cast<float>(t), 0.5F, -2.0F};
            const WebGpuBuffer<float> buffer = testing::upload(host);
            for (int read = 0; read < kReads; ++read) {
                // A fresh zeroed vector for every read keeps values from the previous pass from
                // hiding a read that wrote nothing.
                std::vector<float> back(host.size());
                auto done = device.stage_and_read<float>(buffer.buffer, 12, 12, back);
                if (done && back == host) continue;
                // The lock is taken only after a failure, so successful reads go on contending
                // without being serialised by the test.
                std::lock_guard lock(mutex);
                failures.push_back(done ? "wrong values" : text_of(done.error()));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
}

}  // namespace
}  // namespace tarvex_webgpu
