// Several threads sharing one device: launches, uploads and downloads interleave; the error
// scopes, the pools and the pipeline cache must keep every thread's results its own.
#include <gtest/gtest.h>

#include <thread>

#include "shared_device.hpp"
#include "tarvex_webgpu/application/elementwise.hpp"

namespace tarvex_webgpu {
namespace {

namespace ops = tarvex_core::ops;
using testing::test_device;

TEST(Concurrency, ThreadsShareOneDeviceWithoutCrossTalk) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 15;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const WebGpuDevice device = test_device();  // each thread its own clone
            for (int round = 0; round < kRounds; ++round) {
                const std::size_t n = 100 + 37 * static_cast<std::size_t>(t) + static_cast<std::size_t>(round);
                std::vector<float> host(n);
                for (std::size_t i = 0; i < n; ++i) host[i] = static_cast<float>(t * 1000 + round) + static_cast<float>(i);
                auto a = device.upload_with_hint<float>(host, PlacementHint::none());
                if (!a) { ++failures[t]; continue; }
                auto sum = elementwise::binary_elementwise<ops::AddOp>(device, *a, *a);
                if (!sum) { ++failures[t]; continue; }
                auto shifted = elementwise::scalar_elementwise<ops::SubOp>(device, *sum, static_cast<float>(round));
                if (!shifted) { ++failures[t]; continue; }
                std::vector<float> back(n);
                if (!device.stage_and_read<float>(shifted->buffer, n * 4, n * 4, back)) { ++failures[t]; continue; }
                for (std::size_t i = 0; i < n; ++i) {
                    if (back[i] != (host[i] + host[i]) - static_cast<float>(round)) {
                        ++failures[t];
                        break;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    EXPECT_FALSE(test_device().events().take_uncaptured_error());
}

}  // namespace
}  // namespace tarvex_webgpu
