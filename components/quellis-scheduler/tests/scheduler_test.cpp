/*
 * Tests the scheduler from its small parts up to whole pools: chunk arithmetic, idle bits, node
 * tables, blocking indexed loops, single jobs, shutdown and the idle heap sweep. An indexed loop
 * is split into chunks, of which the caller runs the first and the workers the rest, and the call
 * returns only when they are finished. Most pool tests therefore count runs in atomics local to
 * the test and read them after the call. Tests about waking first poll the idle bits until the
 * workers have parked, because a busy worker would find the job without being woken.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal.hpp"
#include "quellis_scheduler/scheduler.hpp"
#include "quellis_utils/memory.hpp"
#include "test_support.hpp"

namespace {

using namespace quellis_scheduler;
using quellis_core::TaskError;
using quellis_test::Watchdog;

// The error expected whenever a loop body throws, whatever the type thrown and whichever thread
// ran the chunk.
const auto kPanicked = ExecutorError::spawn_failed(TaskError::of(TaskError::Kind::Panicked));

// A scheduler that is shut down (its workers joined) when the test ends.
struct Pool {
    explicit Pool(std::size_t workers, const std::string& prefix = "qtest",
                  std::optional<numa::CpuTopology> topology = std::nullopt)
        : scheduler(*ThreadScheduler::create(workers, prefix, topology)) {}
    // Shutdown joins the workers here, while the scheduler member is still alive. Locals declared
    // after a Pool are destroyed before this runs, so a test must wait for jobs that point at such
    // locals.
    ~Pool() { scheduler.shutdown(); }
    ThreadScheduler scheduler;
};

// The OS names (comm) of this process's threads.
std::multiset<std::string> os_thread_names() {
    // A multiset, because worker names cut to the OS limit can become equal and still have to be
    // counted separately.
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries; the others are thread ids.
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.insert(name);
    }
    closedir(dir);
    return names;
}

// The count is the smaller of the length and workers plus one, and the remainder goes to the
// leading chunks. For 10 indices and 3 workers that is 4 chunks of 10 / 4 = 2, with the remainder
// 2 giving sizes 3, 3, 2, 2. The SIZE_MAX case guards the addition: workers plus one would wrap to
// 0 there, yet five chunks are expected.
TEST(ChunkBounds, SplitsIntoWorkersPlusOneContiguousChunks) {
    const struct {
        std::size_t len, workers, chunks;
        std::vector<std::pair<std::size_t, std::size_t>> bounds;
    } cases[] = {
        {10, 3, 4, {{0, 3}, {3, 6}, {6, 8}, {8, 10}}},
        {2, 8, 2, {{0, 1}, {1, 2}}},
        {1, 8, 1, {{0, 1}}},
        {7, 0, 2, {{0, 4}, {4, 7}}},
        {9, 2, 3, {{0, 3}, {3, 6}, {6, 9}}},
        {5, SIZE_MAX, 5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(worker::indexed_chunk_count(c.len, c.workers), c.chunks)
            << c.len << "/" << c.workers;
        for (std::size_t i = 0; i < c.chunks; ++i) {
            EXPECT_EQ(worker::indexed_chunk_bounds(c.len, c.chunks, i), c.bounds[i])
                << c.len << " chunk " << i;
        }
    }
    EXPECT_EQ(worker::indexed_chunk_count(0, 4), 0u);
}

// Worker 64 is the first whose bit falls into the second 64-bit word, so claiming it proves that
// the search goes past the first word. Bits are set high then low to show that the claim takes the
// lowest one, not the earliest set.
TEST(IdleBitset, SixtyFiveWorkersUseTwoWords) {
    IdleBitset idle(65);
    EXPECT_EQ(idle.words(), 2u);
    EXPECT_FALSE(idle.claim_one(65).has_value());
    idle.set(64);
    idle.set(3);
    EXPECT_EQ(idle.claim_one(65), 3u);
    EXPECT_EQ(idle.claim_one(65), 64u);
    EXPECT_FALSE(idle.claim_one(65).has_value());
    idle.set(64);
    EXPECT_FALSE(idle.claim_one(64).has_value());  // bits at or above the count are never claimed
    EXPECT_TRUE(idle.is_set(64));
    // Clearing says whether the bit was still set: false once a submitter claimed it.
    EXPECT_TRUE(idle.clear(64));
    EXPECT_FALSE(idle.is_set(64));
    idle.set(3);
    EXPECT_EQ(idle.claim_one(65), 3u);
    EXPECT_FALSE(idle.clear(3));
}

TEST(ThreadScheduler, ZeroWorkersStartsOneAndNamesCarryTheIndex) {
    {
        Pool pool(0, "qz");
        EXPECT_EQ(pool.scheduler.worker_count(), 1u);
        EXPECT_EQ(pool.scheduler.inner().workers[0]->thread()->name(), "qz-0");
    }
    Pool pool(3, "quellis-worker");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pool.scheduler.inner().workers[i]->thread()->name(),
                  "quellis-worker-" + std::to_string(i));
    }
    // The OS keeps 15 bytes: the longest prefix of the full name that fits.
    EXPECT_EQ(quellis_utils::os_thread_name("quellis-worker-12"), "quellis-worker-");
    // All three names shorten to the same 15 bytes, so they are counted together. The check is a
    // lower bound because other threads in the process may bear the same name.
    EXPECT_GE(os_thread_names().count("quellis-worker-"), 3u);
}

TEST(ThreadScheduler, WorkerNodesFollowTheCpuTableModuloProcessorCount) {
    // Worker i takes the node of processor i modulo 4: worker 3 gets node 1, and worker 4 wraps to
    // processor 0 and node 0.
    dorvan::CpuTopology two_nodes;
    two_nodes.processor_to_node = {0, 0, 1, 1};
    two_nodes.logical_processor_count = 4;
    const auto topology = numa::CpuTopology::from_dorvan(two_nodes);
    {
        Pool pool(6, "qn", topology);
        const std::vector<std::optional<dorvan::NumaNodeId>> expected = {0, 0, 1, 1, 0, 0};
        EXPECT_EQ(pool.scheduler.inner().worker_nodes, expected);
    }
    // Without a topology each worker still has an entry, but an empty one.
    Pool none(2, "qn");
    EXPECT_EQ(none.scheduler.inner().worker_nodes,
              (std::vector<std::optional<dorvan::NumaNodeId>>(2)));
}

TEST(CpuTopology, TableCoversHighestCpuWithANodeAndMarksUnnamedCpus) {
    dorvan::CpuTopology source;
    // Entry 6 has no node and nothing with a node follows it, so the table ends at index 5; the
    // gap at index 1 stays as an empty entry to keep later indices in place. The processor count
    // of 2 does not shorten the table.
    source.processor_to_node = {0, dorvan::no_node, 1, 1, 1, 1, dorvan::no_node};
    source.logical_processor_count = 2;
    const auto topology = numa::CpuTopology::from_dorvan(source);
    const std::vector<std::optional<dorvan::NumaNodeId>> expected = {0, std::nullopt, 1, 1, 1, 1};
    EXPECT_EQ(topology.cpu_nodes, expected);
    // Even an empty source yields one entry, so a lookup modulo the table size never divides by
    // zero.
    EXPECT_EQ(numa::CpuTopology::from_dorvan(dorvan::CpuTopology{}).cpu_nodes.size(), 1u);
}

// Runs a loop and checks that each index ran exactly once and that chunk 0 ran on the caller.
void run_and_check(const ThreadScheduler& scheduler, std::size_t len) {
    // Both vectors are captured by reference, so the loop must not return before its last body has
    // ended. The thread ids need no atomics as long as each index is written by one thread and the
    // loop's return makes those writes visible here.
    std::vector<std::atomic<int>> hits(len);
    std::vector<std::thread::id> where(len);
    ASSERT_TRUE(scheduler.for_each_indexed(1, std::nullopt, len, [&](std::size_t i) {
        hits[i].fetch_add(1);
        where[i] = std::this_thread::get_id();
    }));
    for (std::size_t i = 0; i < len; ++i)
        ASSERT_EQ(hits[i].load(), 1) << "index " << i << " of " << len;
    const std::size_t chunks = worker::indexed_chunk_count(len, scheduler.worker_count());
    // An empty loop has no chunk 0 whose bounds could be asked for.
    if (chunks == 0) return;
    const auto [start, end] = worker::indexed_chunk_bounds(len, chunks, 0);
    for (std::size_t i = start; i < end; ++i) ASSERT_EQ(where[i], std::this_thread::get_id()) << i;
}

TEST(ForEachIndexed, EveryIndexRunsOnceAndCallerRunsChunkZero) {
    Watchdog watchdog("for_each_indexed");
    Pool pool(4);
    for (int round = 0; round < 300; ++round) {
        // Four workers give at most five chunks, so the lengths cover fewer indices than chunks,
        // exactly one each, and uneven splits.
        for (std::size_t len : {1, 2, 3, 5, 8, 64, 1000}) run_and_check(pool.scheduler, len);
    }
    // Every queued chunk has to be taken off the counter again, or it would drift upwards over the
    // rounds.
    EXPECT_EQ(pool.scheduler.inner().queued.load(), 0u);
}

TEST(ForEachIndexed, EmptyLoopTouchesNothingAndSingleIndexRunsInlineInARegion) {
    Pool pool(2);
    EXPECT_TRUE(pool.scheduler.for_each_indexed(1, std::nullopt, 0, [](std::size_t) { FAIL(); }));
    bool in_region = false;
    std::thread::id where;
    EXPECT_TRUE(pool.scheduler.for_each_indexed(1, std::nullopt, 1, [&](std::size_t) {
        in_region = types::is_in_indexed_region();
        where = std::this_thread::get_id();
    }));
    EXPECT_TRUE(in_region);
    EXPECT_EQ(where, std::this_thread::get_id());
    EXPECT_FALSE(types::is_in_indexed_region());
    // Neither call handed anything to a worker: the single index ran on the calling thread, so the
    // count of completed jobs stays at zero.
    EXPECT_EQ(pool.scheduler.inner().completed(), 0u);
}

TEST(ForEachIndexed, ThrowingChunkFailsTheLoopOthersFinishAndPoolKeepsWorking) {
    Watchdog watchdog("throwing loop");
    Pool pool(3);
    const std::size_t len = 40;          // 4 chunks of 10
    for (std::size_t bad : {5u, 25u}) {  // in chunk 0 (the caller's) and in chunk 2
        std::vector<std::atomic<int>> hits(len);
        const auto result =
            pool.scheduler.for_each_indexed(1, std::nullopt, len, [&](std::size_t i) {
                // Thrown before the hit is counted, so the failing index itself is expected to
                // show 0.
                if (i == bad) throw std::runtime_error("body failed");
                hits[i].fetch_add(1);
            });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), kPanicked);
        EXPECT_EQ(quellis_core::to_string(result.error()),
                  "Failed to spawn task: Task panicked during execution");
        const std::size_t chunk_start = bad / 10 * 10;
        for (std::size_t i = 0; i < len; ++i) {
            // A throw ends only its own chunk. With bad = 25 the chunk starts at 25 / 10 * 10 =
            // 20, so 20 to 24 have run, 25 to 29 are skipped, and the other three chunks are
            // complete.
            const bool skipped = i >= bad && i < chunk_start + 10;
            EXPECT_EQ(hits[i].load(), skipped ? 0 : 1) << "bad " << bad << " index " << i;
        }
    }
    // A worker lost to the exception, or state left over from the failed loop, would show up here.
    run_and_check(pool.scheduler, 1000);
    // The inline and single-chunk cases report the failure the same way.
    EXPECT_EQ(
        pool.scheduler.for_each_indexed(1, std::nullopt, 1, [](std::size_t) { throw 1; }).error(),
        kPanicked);
}

// A body that is already inside an indexed region runs a further loop on its own thread. If it
// queued chunks and waited instead, all workers could end up waiting for one another.
TEST(ForEachIndexed, NestedLoopsRunInlineOnTheChunksThread) {
    Watchdog watchdog("nested loops");
    Pool pool(3);
    constexpr std::size_t kOuter = 16, kInner = 50;
    std::vector<std::atomic<int>> hits(kOuter * kInner);
    std::atomic<int> moved{0};
    ASSERT_TRUE(pool.scheduler.for_each_indexed(1, std::nullopt, kOuter, [&](std::size_t i) {
        const auto outer_thread = std::this_thread::get_id();
        const auto inner =
            pool.scheduler.for_each_indexed(1, std::nullopt, kInner, [&](std::size_t j) {
                if (std::this_thread::get_id() != outer_thread) moved.fetch_add(1);
                hits[i * kInner + j].fetch_add(1);
            });
        // At most 16 * 50 = 800 bodies can report a thread change, so a count of 1000 or more
        // points to an inner loop that failed.
        if (!inner) moved.fetch_add(1000);
    }));
    EXPECT_EQ(moved.load(), 0);
    for (std::size_t k = 0; k < hits.size(); ++k) ASSERT_EQ(hits[k].load(), 1) << k;
}

TEST(ForEachIndexed, ManySubmittersAtOnce) {
    Watchdog watchdog("many submitters");
    Pool pool(4);
    constexpr int kSubmitters = 6;
    // Holds the submitters back until all six are running, so that their loops really overlap.
    std::barrier start(kSubmitters);
    std::vector<std::thread> threads;
    std::atomic<bool> ok{true};
    for (int t = 0; t < kSubmitters; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < 300; ++round) {
                // Lengths vary from 1 to 200 and differ between threads in the same round, mixing
                // inline loops with split ones while the rounds cycle through the four priorities.
                const std::size_t len = static_cast<std::size_t>(1 + (round * 7 + t) % 200);
                std::vector<std::atomic<int>> hits(len);
                if (!pool.scheduler.for_each_indexed(
                        static_cast<Priority>(round % 4), std::nullopt, len,
                        [&](std::size_t i) { hits[i].fetch_add(1); })) {
                    // Failures are gathered in a flag and checked after the join, because a fatal
                    // assertion would only leave this lambda and not the test.
                    ok = false;
                }
                for (auto& h : hits) {
                    if (h.load() != 1) ok = false;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(ok.load());
}

TEST(ForEachIndexed, CallerAsleepOnASlowChunkIsWokenByItsCompletion) {
    // The chunk outlasts the caller's spin, so the caller sleeps and only the completion's
    // notification can end the loop; twice, so the second loop also runs on the scope the
    // calling thread kept from the first.
    Watchdog watchdog("sleeping caller", std::chrono::seconds(20));
    // With one worker, two indices make two chunks: index 0 runs on the caller and the slow index
    // 1 on the worker.
    Pool pool(1);
    for (int round = 0; round < 2; ++round) {
        std::atomic<int> ran{0};
        const auto result = pool.scheduler.for_each_indexed(1, std::nullopt, 2, [&](std::size_t i) {
            if (i == 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ran.fetch_add(1);
        });
        EXPECT_TRUE(result.has_value()) << "round " << round;
        EXPECT_EQ(ran.load(), 2) << "round " << round;
    }
}

TEST(ForEachIndexed, LoopsAfterWorkersParkedStillComplete) {
    // Lost wake-ups show up when every worker is really parked at submission time.
    Watchdog watchdog("loops after parking");
    Pool pool(3);
    const auto& inner = pool.scheduler.inner();
    for (int round = 0; round < 30; ++round) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool all_idle = false;
        while (!all_idle && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // A set bit means the worker has announced itself idle, so the loop submitted next
            // depends on wake-ups to reach it.
            all_idle = inner.idle.is_set(0) && inner.idle.is_set(1) && inner.idle.is_set(2);
        }
        ASSERT_TRUE(all_idle) << "workers never parked, round " << round;
        // 100 indices on three workers make four chunks, so there is a chunk for every worker
        // besides the caller's own.
        run_and_check(pool.scheduler, 100);
    }
}

TEST(ScheduleJob, WakesTheLowestIdleWorkerWhichStealsTheJob) {
    Watchdog watchdog("wake order");
    Pool pool(2);
    const auto& idle = pool.scheduler.inner().idle;
    // Both parked (bits set, and long enough for any stray token to have been used up).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(idle.is_set(0) && idle.is_set(1)) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A worker sets its bit shortly before it really sleeps, hence the extra pause and the second
    // look at both bits afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(idle.is_set(0) && idle.is_set(1));

    struct Where {
        std::atomic<int>* ran_on;
    };
    std::atomic<int> ran_on{-1};
    auto job = ScheduledJob::make(
        Where{&ran_on},
        [](std::byte* payload) noexcept {
            reinterpret_cast<Where*>(payload)->ran_on->store(
                static_cast<int>(current_worker_id().value_or(99)));
            return true;
        },
        [](std::byte*) noexcept {});
    // The second argument picks the queue, not the worker to wake. The wake-up claims the lowest
    // idle bit, worker 0, which finds its own queues empty and steals from worker 1.
    ASSERT_TRUE(pool.scheduler.schedule_job(1, 1, std::move(job)));  // queued at worker 1
    while (ran_on.load() < 0) std::this_thread::yield();
    EXPECT_EQ(ran_on.load(), 0);  // the claimed worker stole it from worker 1
    EXPECT_TRUE(idle.is_set(1));  // worker 1 was never woken
}

// Jobs submitted back to back into a parked pool must each reach a worker of their own. A wake
// spent on a worker that is already on its way out of `park` (its idle bit set again for the
// re-check) leaves a job queued behind a busy worker while another worker sleeps; the jobs below
// wait for each other, so such a lost wake-up shows as a job that never starts.
TEST(ScheduleJob, JobsSubmittedIntoAParkedPoolEachGetAWorker) {
    // Minutes, not the usual one: a sanitized run on two busy cores takes half of one.
    Watchdog watchdog("parked pool wake-ups", std::chrono::minutes(5));
    constexpr std::size_t kWorkers = 2;
    constexpr int kRounds = 3000;
    Pool pool(kWorkers);
    const auto& idle = pool.scheduler.inner().idle;
    struct Meet {
        // These point at atomics that live for one round, so the round may not end before both
        // jobs have finished with them.
        std::atomic<int>* started;
        std::atomic<int>* finished;
        std::atomic<int>* gave_up;
    };
    for (int round = 0; round < kRounds; ++round) {
        const auto park_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool all_idle = false;
        while (!all_idle && std::chrono::steady_clock::now() < park_deadline) {
            // Yields rather than sleeps, so the jobs go in as soon as both bits appear, when a
            // worker may still be on its way into or out of park.
            all_idle = idle.is_set(0) && idle.is_set(1);
            if (!all_idle) std::this_thread::yield();
        }
        ASSERT_TRUE(all_idle) << "workers never parked, round " << round;

        std::atomic<int> started{0}, finished{0}, gave_up{0};
        for (std::size_t j = 0; j < kWorkers; ++j) {
            auto job = ScheduledJob::make(
                Meet{&started, &finished, &gave_up},
                [](std::byte* payload) noexcept {
                    const auto* meet = reinterpret_cast<Meet*>(payload);
                    meet->started->fetch_add(1);
                    // Waits for the other job, but not for ever: a lost wake-up fails the
                    // round below instead of hanging the suite.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                    // Each job keeps its worker busy until the other has started, so one worker
                    // cannot run both in turn and hide a missed wake-up.
                    while (meet->started->load() < static_cast<int>(kWorkers) &&
                           std::chrono::steady_clock::now() < until) {
                        std::this_thread::yield();
                    }
                    if (meet->started->load() < static_cast<int>(kWorkers))
                        meet->gave_up->fetch_add(1);
                    // Counted last: once the test sees both jobs finished, gave_up is final and
                    // neither job touches the round's atomics again.
                    meet->finished->fetch_add(1);
                    return true;
                },
                [](std::byte*) noexcept {});
            ASSERT_TRUE(pool.scheduler.schedule_job(1, std::nullopt, std::move(job)));
        }
        while (finished.load() < static_cast<int>(kWorkers)) std::this_thread::yield();
        ASSERT_EQ(gave_up.load(), 0)
            << "a job waited for a worker that was never woken, round " << round;
    }
}

TEST(ScheduleJob, FullAdmissionQueueRefusesWithTheWorkersIndex) {
    Watchdog watchdog("full admission queue");
    Pool pool(2);
    // Occupy both workers so nothing drains the admission queue.
    std::latch release(1);
    std::atomic<int> blocked{0};
    std::atomic<bool> blockers_ok{true};
    // The blocking loop needs a thread of its own, since its call does not return until the latch
    // is released. Three indices on two workers make three chunks, so indices 1 and 2 hold one
    // worker each.
    std::thread caller([&] {
        blockers_ok = pool.scheduler
                          .for_each_indexed(1, std::nullopt, 3,
                                            [&](std::size_t i) {
                                                if (i == 0) return;  // the caller's chunk
                                                // Counted before waiting, so a count of 2 tells the
                                                // test that both workers are held.
                                                blocked.fetch_add(1);
                                                release.wait();
                                            })
                          .has_value();
    });
    while (blocked.load() < 2) std::this_thread::yield();

    std::atomic<int> ran{0}, dropped{0};
    for (std::size_t i = 0; i < kAdmissionCapacity; ++i) {
        ASSERT_TRUE(pool.scheduler.schedule_job(0, 3, quellis_test::tally_job(ran, dropped)))
            << i;  // 3 mod 2 = 1
    }
    const auto refused = pool.scheduler.schedule_job(0, 1, quellis_test::tally_job(ran, dropped));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(quellis_core::to_string(refused.error()),
              "Resource exhausted: worker 1 scheduler admission queue is full");
    EXPECT_EQ(dropped.load(), 1);  // the refused job was released, not lost
    // The refused job must not be counted as queued, and none of the admitted ones can have been
    // taken yet.
    EXPECT_EQ(pool.scheduler.inner().queued.load(), kAdmissionCapacity);

    // A loop whose first chunk is refused runs nothing, not even its own chunk 0, and returns.
    std::atomic<int> loop_ran{0};
    // The hint of 1 aims the first queued chunk at the full queue. Chunk 0 would run on the
    // caller, but only after the others were queued, so nothing has started when the refusal comes
    // back.
    const auto loop =
        pool.scheduler.for_each_indexed(0, 1, 30, [&](std::size_t) { loop_ran.fetch_add(1); });
    ASSERT_FALSE(loop.has_value());
    EXPECT_EQ(quellis_core::to_string(loop.error()),
              "Resource exhausted: worker 1 scheduler admission queue is full");
    EXPECT_EQ(loop_ran.load(), 0);

    // Must come before the join: the blocked chunks need the latch to finish, the caller's loop
    // needs the chunks, and the queued jobs need free workers.
    release.count_down();
    caller.join();
    EXPECT_TRUE(blockers_ok.load());
    while (ran.load() < static_cast<int>(kAdmissionCapacity)) std::this_thread::yield();
    EXPECT_EQ(dropped.load(), 1);
}

TEST(ScheduleJob, PriorityAboveThreeStopsOnTheSubmitterBeforeAnythingIsQueued) {
    Pool pool(2);
    std::atomic<int> ran{0}, dropped{0};
    try {
        (void)pool.scheduler.schedule_job(4, std::nullopt, quellis_test::tally_job(ran, dropped));
        ADD_FAILURE() << "priority 4 accepted";
    } catch (const base::FatalAssertion& e) {
        EXPECT_STREQ(e.what(), "invariant: job priority is below 4");
    }
    // The job had already been handed over when the check threw, so it is released while the
    // exception unwinds.
    EXPECT_EQ(dropped.load(), 1);
    bool body_ran = false;
    EXPECT_THROW((void)pool.scheduler.for_each_indexed(9, std::nullopt, 100,
                                                       [&](std::size_t) { body_ran = true; }),
                 base::FatalAssertion);
    // The check comes before the caller's own chunk too, so no index runs and nothing is left
    // behind in the queue.
    EXPECT_FALSE(body_ran);
    EXPECT_EQ(pool.scheduler.inner().queued.load(), 0u);
    run_and_check(pool.scheduler, 100);
}

TEST(ThreadScheduler, ShutdownRefusesNewWorkAndJoinsWorkers) {
    // Created without Pool because shutdown is itself the step under test and the scheduler is
    // used again after it.
    auto scheduler = *ThreadScheduler::create(2, "qs", std::nullopt);
    scheduler.shutdown();
    const auto result = scheduler.for_each_indexed(1, std::nullopt, 10, [](std::size_t) {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ExecutorError::shutting_down());
    std::atomic<int> ran{0}, dropped{0};
    EXPECT_EQ(
        scheduler.schedule_job(0, std::nullopt, quellis_test::tally_job(ran, dropped)).error(),
        ExecutorError::shutting_down());
    // As with a full queue, a job refused after shutdown is released without running.
    EXPECT_EQ(dropped.load(), 1);
}

// Waits (bounded) until `done()` holds; false on time-out.
template <class Done>
bool eventually(Done done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is tried at least once, however late the
    // thread gets to run.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(IdleWorkers, SweepTheHeapThroughTheHookAtMostEvery500ms) {
    // Static, so that the hooks can reach them without captures. Their values outlast the test
    // body, which is why both are reset before the hooks are installed.
    static std::atomic<int> sweeps;
    static std::atomic<bool> has_heap;
    sweeps = 0;
    has_heap = false;
    quellis_utils::set_idle_heap_hooks(
        {[]() noexcept { return has_heap.load(); }, []() noexcept { sweeps.fetch_add(1); }});
    {
        Pool pool(1);
        const auto& idle = pool.scheduler.inner().idle;
        // A worker without a heap never sweeps.
        ASSERT_TRUE(eventually([&] { return idle.is_set(0); }));
        EXPECT_EQ(sweeps.load(), 0);

        has_heap = true;
        // Ten indices on one worker make two chunks, so the worker has to wake for one of them and
        // then goes idle again.
        run_and_check(pool.scheduler, 10);  // wakes it; idle again, it sweeps once
        ASSERT_TRUE(eventually([&] { return sweeps.load() == 1 && idle.is_set(0); }));
        const auto first_sweep = std::chrono::steady_clock::now();
        run_and_check(pool.scheduler, 10);
        ASSERT_TRUE(eventually([&] { return idle.is_set(0); }));
        // On a slow machine the second loop may end close to or beyond the 500 ms limit, where
        // another sweep is allowed. The check is made only while at least 50 ms of margin remain.
        if (std::chrono::steady_clock::now() - first_sweep < std::chrono::milliseconds(450)) {
            EXPECT_EQ(sweeps.load(), 1);  // too soon for another
        }
        // Longer than the 500 ms limit, so the next time the worker goes idle a sweep is due
        // again.
        std::this_thread::sleep_for(std::chrono::milliseconds(550));
        run_and_check(pool.scheduler, 10);
        // A lower bound, because a slow run may already have swept a second time before the pause.
        EXPECT_TRUE(eventually([&] { return sweeps.load() >= 2; }));
    }
    // The default hooks go back only after the inner scope has joined the worker, so no thread of
    // this pool can call a hook during the change, and later tests do not count into these
    // statics.
    quellis_utils::set_idle_heap_hooks(quellis_utils::kelvra_idle_heap_hooks());
}

}  // namespace
