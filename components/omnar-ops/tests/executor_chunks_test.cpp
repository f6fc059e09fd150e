// The chunk runner on pools of its own: every chunk runs once whatever the pool and the split, and
// a pool of one worker (the process-wide pool of a process held to one CPU) never waits for that
// worker.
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

using omnar_ops::detail::run_chunks;
using omnar_ops::detail::Split;
using quellis_scheduler::ThreadScheduler;

// A pool whose workers are joined when the test ends.
struct Pool {
    explicit Pool(std::size_t workers)
        : scheduler(*ThreadScheduler::create(workers, "omnar-test", std::nullopt)) {}
    ~Pool() { scheduler.shutdown(); }
    ThreadScheduler scheduler;
};

struct LoopCase {
    Split split;
    std::size_t workers, chunks;
};

class ChunkLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(ChunkLoop, RunsEveryChunkOnce) {
    const auto [split, workers, chunks] = GetParam();
    Pool pool(workers);
    std::vector<std::atomic<int>> runs(chunks);
    run_chunks(
        split, true, chunks,
        [&](std::size_t c) { runs[c].fetch_add(1, std::memory_order_relaxed); }, &pool.scheduler);
    for (std::size_t c = 0; c < chunks; ++c) EXPECT_EQ(runs[c].load(), 1) << "chunk " << c;
}

// No chunks, fewer chunks than threads, many per thread; both splits.
INSTANTIATE_TEST_SUITE_P(
    Pools, ChunkLoop,
    ::testing::ValuesIn([] {
        std::vector<LoopCase> cases;
        for (const Split split : {Split::ranges, Split::claimed})
            for (const auto [workers, chunks] :
                 {std::pair{1, 0}, {1, 1}, {1, 500}, {2, 0}, {2, 2}, {2, 500}, {4, 3}, {4, 500}})
                cases.push_back({split, std::size_t(workers), std::size_t(chunks)});
        return cases;
    }()),
    [](const auto& info) {
        return std::string(info.param.split == Split::ranges ? "Ranges" : "Claimed") +
               std::to_string(info.param.workers) + "Workers" +
               std::to_string(info.param.chunks) + "Chunks";
    });

// The only worker is held in a job of another loop until this loop returns: a loop that handed
// the worker any part of it could return only after the hold gives up, seconds later. A loop not
// worth sharing stays on the caller whatever the pool.
class LoopOnOneWorker : public ::testing::TestWithParam<Split> {};

}  // namespace

namespace omnar_ops::detail {
void PrintTo(Split split, std::ostream* os) {
    *os << (split == Split::ranges ? "ranges" : "claimed");
}
}  // namespace omnar_ops::detail

namespace {

TEST_P(LoopOnOneWorker, RunsEveryChunkOnTheCallerWithoutWaitingForTheWorker) {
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
    run_chunks(
        GetParam(), true, chunks, [&](std::size_t c) { ran_on[c] = std::this_thread::get_id(); },
        &pool.scheduler);
    loop_returned.release();
    holder.join();

    EXPECT_TRUE(released_by_loop) << "the loop waited for its pool's only worker";
    EXPECT_EQ(std::count(ran_on.begin(), ran_on.end(), std::this_thread::get_id()),
              static_cast<std::ptrdiff_t>(chunks));
}

INSTANTIATE_TEST_SUITE_P(Splits, LoopOnOneWorker, ::testing::Values(Split::ranges, Split::claimed),
                         [](const auto& info) {
                             return std::string(info.param == Split::ranges ? "Ranges" : "Claimed");
                         });

TEST(LoopNotWorthSharing, RunsOnTheCallerInIndexOrder) {
    Pool pool(4);
    std::vector<std::size_t> order;
    std::vector<std::thread::id> ran_on;
    run_chunks(
        Split::ranges, false, 100,
        [&](std::size_t c) {
            order.push_back(c);
            ran_on.push_back(std::this_thread::get_id());
        },
        &pool.scheduler);
    ASSERT_EQ(order.size(), 100u);
    for (std::size_t c = 0; c < order.size(); ++c) EXPECT_EQ(order[c], c);
    EXPECT_EQ(std::count(ran_on.begin(), ran_on.end(), std::this_thread::get_id()), 100);
}

}  // namespace
