/*
 * Checks the queues a worker draws jobs from, one layer at a time: the bounded ring, the
 * per-priority deques with their admission ring, and the single-job slot. Jobs are pushed with
 * known numbers, taken out by popping or stealing, and run on the spot, so the order in the log is
 * the order the queue handed them out. Alongside the order, the tests follow the pending counter,
 * which has to match the jobs still held on both sides of a steal.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quellis_scheduler/worker_queues.hpp"
#include "quellis_utils/lock_free_queue.hpp"
#include "test_support.hpp"

namespace {

using quellis_scheduler::LifoSlot;
using quellis_scheduler::ScheduledJob;
using quellis_scheduler::WorkerQueueOwner;
using quellis_test::tally_job;

// A push that succeeds returns an empty optional; a push into a full ring returns the value
// itself, so the caller still owns it and can retry.
TEST(LockFreeQueue, RefusesThe1025thPushUntilOneIsTaken) {
    quellis_utils::LockFreeQueue<int, 1024> ring;
    for (int i = 0; i < 1024; ++i) ASSERT_FALSE(ring.try_push(i).has_value()) << i;
    const auto refused = ring.try_push(1024);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, 1024);
    EXPECT_EQ(ring.try_pop(), 0);  // first in, first out
    EXPECT_FALSE(ring.try_push(1024).has_value());
    // With 0 taken and 1024 added, the ring holds 1 to 1024, so this also reads across the point
    // where its storage wraps.
    for (int i = 1; i <= 1024; ++i) ASSERT_EQ(ring.try_pop(), i);
    EXPECT_FALSE(ring.try_pop().has_value());
}

TEST(LockFreeQueue, ManyProducersAndConsumersMoveEachValueOnce) {
    quellis_test::Watchdog watchdog("ring stress");
    constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 50000;
    quellis_utils::LockFreeQueue<int, 1024> ring;
    std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
    std::atomic<int> consumed{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i) {
                // Each producer owns its own range, for example 50000 to 99999 for producer 1, so
                // a value also serves as its index in seen. A refused push hands the value back,
                // which keeps the retry loop going; an empty result ends it.
                std::optional<int> value = p * kPerProducer + i;
                while ((value = ring.try_push(*value))) std::this_thread::yield();
            }
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            // Consumers stop on the total count, not on an empty ring, because the ring can be
            // empty while producers are still working.
            while (consumed.load() < kProducers * kPerProducer) {
                if (auto value = ring.try_pop()) {
                    seen[static_cast<std::size_t>(*value)].fetch_add(1);
                    consumed.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << i;
}

// Jobs that log their own number when run, to check which job a queue hands out.
struct Logged {
    std::vector<int>* log;
    int id;
};

ScheduledJob logged_job(std::vector<int>& log, int id) {
    // The payload keeps only a pointer to the log, which must outlive the job. The log has no
    // lock, so these jobs are run on the test's own thread.
    return ScheduledJob::make(
        Logged{&log, id},
        [](std::byte* payload) noexcept {
            auto* job = reinterpret_cast<Logged*>(payload);
            job->log->push_back(job->id);
            return true;
        },
        [](std::byte*) noexcept {});
}

TEST(WorkerQueueOwner, PopLocalMovesAdmittedJobsIntoDequesByPriority) {
    WorkerQueueOwner owner;
    auto& queues = *owner.queues();
    std::vector<int> log;
    const std::pair<int, quellis_scheduler::Priority> admitted[] = {
        {10, 1}, {11, 3}, {12, 0}, {13, 3}, {14, 1}};
    for (const auto& [id, priority] : admitted)
        ASSERT_FALSE(queues.try_push_external(priority, logged_job(log, id)));
    EXPECT_EQ(queues.pending.load(), 5u);
    // Newest of the highest priority first, then down the priorities, newest first in each.
    while (auto job = owner.pop_local()) job->execute();
    EXPECT_EQ(log, (std::vector<int>{13, 11, 14, 10, 12}));
    EXPECT_EQ(queues.pending.load(), 0u);
}

TEST(WorkerQueueOwner, StealBatchKeepsOldestAndMovesTheRest) {
    WorkerQueueOwner victim, thief;
    std::vector<int> log;
    for (int id = 0; id < 10; ++id) {
        victim.deque(2).push(logged_job(log, id));
        // Pushing straight into a deque does not touch the pending counter, so the test raises it
        // by hand to let the steal lower it correctly.
        victim.queues()->pending.fetch_add(1);
    }
    auto first = thief.steal_batch(*victim.queues());
    ASSERT_TRUE(first.has_value());
    first->execute();
    EXPECT_EQ(log, std::vector<int>{0});
    // Half of the ten jobs, 0 to 4, leave the victim. Job 0 is returned to run at once and the
    // other four are counted at the thief.
    EXPECT_EQ(victim.queues()->pending.load(), 5u);
    EXPECT_EQ(thief.queues()->pending.load(), 4u);
    while (auto job = thief.pop_local()) job->execute();
    EXPECT_EQ(log, (std::vector<int>{0, 4, 3, 2, 1}));  // the thief's own deque is newest first
}

TEST(WorkerQueueOwner, StealBatchFromAdmissionRingTakesUpToSixteen) {
    WorkerQueueOwner victim, thief;
    std::vector<int> log;
    for (int id = 0; id < 20; ++id)
        ASSERT_FALSE(victim.queues()->try_push_external(0, logged_job(log, id)));
    thief.steal_batch(*victim.queues())->execute();
    EXPECT_EQ(log, std::vector<int>{0});
    // The ring gives up 16 of its 20 jobs, not half as a deque would; one is returned and 15 stay
    // with the thief.
    EXPECT_EQ(victim.queues()->pending.load(), 4u);
    EXPECT_EQ(thief.queues()->pending.load(), 15u);
    EXPECT_FALSE(WorkerQueueOwner().steal_batch(*WorkerQueueOwner().queues()).has_value());
}

TEST(WorkerQueues, StealOneTakesOldestOfHighestPriorityThenTheRing) {
    WorkerQueueOwner owner;
    std::vector<int> log;
    owner.deque(0).push(logged_job(log, 1));
    owner.deque(3).push(logged_job(log, 2));
    owner.deque(3).push(logged_job(log, 3));
    ASSERT_FALSE(owner.queues()->try_push_external(3, logged_job(log, 4)));
    // Only the three direct deque pushes are added, since try_push_external counts its own job.
    owner.queues()->pending.fetch_add(3);
    while (auto job = owner.queues()->steal_one()) job->execute();
    // Job 4 comes last although its priority is 3: the ring is looked at only once the deques are
    // empty.
    EXPECT_EQ(log, (std::vector<int>{2, 3, 1, 4}));
}

TEST(LifoSlot, HoldsOneJobAndHandsItToExactlyOneTaker) {
    std::atomic<int> ran{0}, dropped{0};
    LifoSlot slot;
    EXPECT_FALSE(slot.pop().has_value());
    ASSERT_FALSE(slot.try_push(tally_job(ran, dropped)).has_value());
    EXPECT_EQ(slot.state(), LifoSlot::kFull);
    auto second = slot.try_push(tally_job(ran, dropped));
    ASSERT_TRUE(second.has_value());  // handed back
    // Destroying the job that was handed back releases it without running it, which is the first
    // drop counted.
    second.reset();
    EXPECT_EQ(dropped.load(), 1);
    slot.steal()->execute();
    EXPECT_EQ(slot.state(), LifoSlot::kEmpty);
    EXPECT_FALSE(slot.steal().has_value());
    {
        LifoSlot full;
        ASSERT_FALSE(full.try_push(tally_job(ran, dropped)).has_value());
    }
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(dropped.load(), 2);  // the job left in the destroyed slot was released unrun
}

}  // namespace
