// The claimed-chunk loop on pools of its own: every chunk runs once whatever the pool, and a pool
// of one worker (the process-wide pool of a process held to one CPU) never waits for that worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "executor_chunks.hpp"

namespace {

using omnar_ops::detail::run_claimed_on;
using quellis_scheduler::ThreadScheduler;

// A pool whose workers are joined when the test ends.
struct Pool {
    explicit Pool(std::size_t workers)
        : scheduler(*ThreadScheduler::create(workers, "omnar-test", std::nullopt)) {}
    ~Pool() { scheduler.shutdown(); }
    ThreadScheduler scheduler;
};

struct LoopCase {
    std::size_t workers, chunks;
};

class ClaimedLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ClaimedLoop, RunsEveryChunkOnce) {
    const auto [workers, chunks] = GetParam();
    Pool pool(workers);
    std::vector<std::atomic<int>> runs(chunks);
    run_claimed_on(pool.scheduler, chunks,
                   [&](std::size_t c) { runs[c].fetch_add(1, std::memory_order_relaxed); });
    for (std::size_t c = 0; c < chunks; ++c) EXPECT_EQ(runs[c].load(), 1) << "chunk " << c;
}

// No chunks, fewer chunks than threads, many per thread.
INSTANTIATE_TEST_SUITE_P(Pools, ClaimedLoop,
                         ::testing::Values(LoopCase{1, 0}, LoopCase{1, 1}, LoopCase{1, 500},
                                           LoopCase{2, 0}, LoopCase{2, 2}, LoopCase{2, 500},
                                           LoopCase{4, 3}, LoopCase{4, 500}),
                         [](const auto& info) {
                             return std::to_string(info.param.workers) + "Workers" +
                                    std::to_string(info.param.chunks) + "Chunks";
                         });

// The only worker is held in a job of another loop until this loop returns: a loop that handed
// the worker any part of it could return only after the hold gives up, seconds later.
TEST(ClaimedLoopOnOneWorker, RunsEveryChunkOnTheCallerWithoutWaitingForTheWorker) {
    Pool pool(1);
    std::latch held(1);
    std::binary_semaphore loop_returned(0);
    bool released_by_loop = false;
    std::thread holder([&] {
        (void)pool.scheduler.for_each_indexed(1, std::nullopt, 2, [&](std::size_t i) {
            if (i == 0) return;  // the holding thread's own chunk; chunk 1 is the worker's
            held.count_down();
            released_by_loop = loop_returned.try_acquire_for(std::chrono::seconds(5));
        });
    });
    held.wait();

    constexpr std::size_t chunks = 300;
    std::vector<std::thread::id> ran_on(chunks);
    run_claimed_on(pool.scheduler, chunks,
                   [&](std::size_t c) { ran_on[c] = std::this_thread::get_id(); });
    loop_returned.release();
    holder.join();

    EXPECT_TRUE(released_by_loop) << "the loop waited for its pool's only worker";
    EXPECT_EQ(std::count(ran_on.begin(), ran_on.end(), std::this_thread::get_id()),
              static_cast<std::ptrdiff_t>(chunks));
}

}  // namespace
