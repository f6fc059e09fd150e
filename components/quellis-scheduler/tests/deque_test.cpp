#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "base/cpu.hpp"
#include "quellis_scheduler/deque/chase_lev.hpp"
#include "test_support.hpp"

namespace {

using quellis_scheduler::ScheduledJob;
using quellis_scheduler::deque::ChaseLevInner;
using quellis_test::tally_job;

// Jobs identified by an index into `ran`/`dropped` counter arrays.
struct Counters {
    explicit Counters(std::size_t n) : ran(n), dropped(n) {}
    ScheduledJob job(std::size_t i) { return tally_job(ran[i], dropped[i]); }
    std::vector<std::atomic<int>> ran, dropped;
};

TEST(ChaseLevDeque, CapacityIsNextPowerOfTwoAtLeastSixteen) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 16},  {1, 16},    {16, 16},
                                                         {17, 32}, {256, 256}, {257, 512}};
    for (const auto& [requested, capacity] : cases)
        EXPECT_EQ(ChaseLevInner(requested).capacity(), capacity) << requested;
}

TEST(ChaseLevDeque, FullDequeDoublesAndKeepsOldArrayUntilDestroyed) {
    Counters c(256);
    {
        ChaseLevInner deque(256);
        for (std::size_t i = 0; i < 255; ++i) deque.push(c.job(i));
        EXPECT_EQ(deque.capacity(), 256u);
        EXPECT_EQ(deque.retired_arrays(), 0u);
        deque.push(c.job(255));
        EXPECT_EQ(deque.capacity(), 512u);
        EXPECT_EQ(deque.retired_arrays(), 1u);
        // Newest first for the owner, every job intact after the copy.
        for (std::size_t i = 256; i-- > 0;) {
            auto job = deque.pop();
            ASSERT_TRUE(job.has_value());
            job->execute();
            ASSERT_EQ(c.ran[i].load(), 1) << i;
        }
        EXPECT_FALSE(deque.pop().has_value());
    }
    for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(c.dropped[i].load(), 0);
}

TEST(ChaseLevDeque, JobsLeftAtDestructionAreReleasedNeverRun) {
    Counters c(40);
    {
        ChaseLevInner deque(16);  // grows twice on the way, so retired arrays are freed too
        for (std::size_t i = 0; i < 40; ++i) deque.push(c.job(i));
        deque.pop()->execute();        // job 39
        deque.steal_one()->execute();  // job 0
    }
    for (std::size_t i = 0; i < 40; ++i) {
        const bool taken = i == 0 || i == 39;
        EXPECT_EQ(c.ran[i].load(), taken ? 1 : 0) << i;
        EXPECT_EQ(c.dropped[i].load(), taken ? 0 : 1) << i;
    }
}

TEST(ChaseLevDeque, BatchStealTakesHalfUpToSixteenOldestFirst) {
    const std::pair<std::size_t, std::size_t> cases[] = {{1, 1},  {2, 1},   {3, 1},
                                                         {10, 5}, {33, 16}, {40, 16}};
    for (const auto& [size, taken] : cases) {
        Counters c(size);
        ChaseLevInner deque(16);
        for (std::size_t i = 0; i < size; ++i) deque.push(c.job(i));
        auto batch = deque.steal_batch();
        ASSERT_EQ(batch.size(), taken) << size;
        for (std::size_t i = 0; i < taken; ++i) batch.take_front().execute();
        for (std::size_t i = 0; i < size; ++i)
            EXPECT_EQ(c.ran[i].load(), i < taken ? 1 : 0) << size << ":" << i;
        EXPECT_EQ(deque.size(), static_cast<std::int64_t>(size - taken));
    }
    ChaseLevInner empty(16);
    EXPECT_TRUE(empty.steal_batch().empty());
}

// Returns once `value` reaches `wanted`. Spins while the other thread is likely on a core
// (that is when the races below happen), then sleeps on the value: with fewer free cores than
// threads (a loaded or sanitized run) a spin would hold the core the other thread needs.
void await_at_least(const std::atomic<int>& value, int wanted) {
    for (int spin = 0;; ++spin) {
        const int seen = value.load();
        if (seen >= wanted) return;
        if (spin < 1024) {
            base::cpu_relax();
        } else {
            value.wait(seen);
        }
    }
}

void publish(std::atomic<int>& value, int next) {
    value.store(next);
    value.notify_one();
}

TEST(ChaseLevDeque, LastItemRaceHasExactlyOneWinner) {
    // Minutes, not the usual one: a sanitized run on two busy cores takes half of one.
    quellis_test::Watchdog watchdog("last-item race", std::chrono::minutes(5));
    constexpr int kRounds = 20000;
    ChaseLevInner deque(16);
    std::atomic<int> ran{0}, dropped{0};
    std::atomic<int> round{-1};
    std::atomic<int> thief_done{-1};
    std::thread thief([&] {
        for (int r = 0; r < kRounds; ++r) {
            await_at_least(round, r);
            if (auto job = deque.steal_one()) job->execute();
            publish(thief_done, r);
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        deque.push(tally_job(ran, dropped));
        publish(round, r);
        if (auto job = deque.pop()) job->execute();
        await_at_least(thief_done, r);
        ASSERT_EQ(ran.load(), r + 1) << "round " << r;
        ASSERT_EQ(deque.size(), 0) << "round " << r;  // bottom back where it was
    }
    thief.join();
    EXPECT_EQ(dropped.load(), 0);
}

// The owner pushes and pops while thieves steal single jobs or batches; the deque starts at 16
// slots so it grows under the thieves' feet. Every job must run exactly once.
class ChaseLevStress : public ::testing::TestWithParam<int> {};

TEST_P(ChaseLevStress, EveryJobTakenExactlyOnce) {
    quellis_test::Watchdog watchdog("deque stress");
    const int thieves = GetParam();
    constexpr std::size_t kJobs = 60000;
    Counters c(kJobs);
    ChaseLevInner deque(16);
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < thieves; ++t) {
        threads.emplace_back([&, t] {
            while (!done.load()) {
                if (t % 2 == 0) {
                    if (auto job = deque.steal_one()) job->execute();
                } else {
                    auto batch = deque.steal_batch();
                    while (!batch.empty()) batch.take_front().execute();
                }
            }
        });
    }
    // Bursts of 64 pushes outrun the thieves now and then, so the deque grows under them.
    for (std::size_t i = 0; i < kJobs; ++i) {
        deque.push(c.job(i));
        if (i % 64 == 63) {
            for (int k = 0; k < 20; ++k) {
                if (auto job = deque.pop()) job->execute();
            }
        }
    }
    while (auto job = deque.pop()) job->execute();
    done.store(true);
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < kJobs; ++i) {
        ASSERT_EQ(c.ran[i].load(), 1) << "job " << i;
        ASSERT_EQ(c.dropped[i].load(), 0) << "job " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Thieves, ChaseLevStress, ::testing::Range(1, 8));

}  // namespace
