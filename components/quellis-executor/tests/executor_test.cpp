/*
 * Exercises worker sizing and naming, then the process-wide executor, its error paths and its
 * behaviour after fork. That executor is shared by the tests of one process and lasts until exit,
 * so scenarios that need a fresh one or altered process limits run in a forked child. The child
 * reports through its exit code, where 0 means success and other values tell what went wrong.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <thread>
#include <vector>

#include "base/fatal.hpp"
#include "quellis_executor/executor.hpp"
#include "sabrel/parallel_executor.hpp"

namespace {

using quellis_executor::ExecutorBuilder;

TEST(GlobalExecutor, WorkerCountIsTheCpuCountOrFourWhenUnknown) {
    EXPECT_EQ(quellis_executor::global_worker_count(1), 1u);
    EXPECT_EQ(quellis_executor::global_worker_count(8), 8u);
    EXPECT_EQ(quellis_executor::global_worker_count(std::nullopt), 4u);
}

TEST(ExecutorBuilder, BuildsWorkersNamedWithTheirIndex) {
    auto executor = ExecutorBuilder::build(8, 4);
    ASSERT_TRUE(executor.has_value());
    EXPECT_EQ(executor->config().blocking_threads, 4u);
    const auto& scheduler = executor->scheduler();
    ASSERT_EQ(scheduler.worker_count(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        // `build` replaces only the two counts, so the prefix is the default one and worker 3 is
        // quellis-worker-3.
        EXPECT_EQ(scheduler.inner().workers[i]->thread()->name(),
                  "quellis-worker-" + std::to_string(i));
    }
    scheduler.shutdown();
}

TEST(GlobalExecutor, ConcurrentFirstCallsCreateOneExecutorAndFillTheDriverSlot) {
    constexpr int kThreads = 8;
    std::vector<quellis_executor::HybridExecutor*> seen(kThreads);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Holds the threads until all eight have arrived, so that their first calls overlap.
            start.arrive_and_wait();
            // Each thread writes its own slot, so no lock is needed. The temporary shared handle
            // dies here, but the process-wide handle keeps the object alive and the raw pointer
            // valid.
            seen[t] = t % 2 ? &quellis_executor::global() : quellis_executor::shared().get();
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], seen[0]);

    // Creating the global executor also stores the bridge in this slot; the acquire load pairs
    // with that release store.
    const auto bridge = sabrel::PARALLEL_EXECUTOR.load(std::memory_order_acquire);
    ASSERT_EQ(bridge, &quellis_executor::sabrel_executor_bridge);
    std::vector<std::atomic<int>> hits(500);
    bridge(
        hits.size(),
        [](std::size_t i, void* context) {
            (*static_cast<std::vector<std::atomic<int>>*>(context))[i]++;
        },
        &hits);
    // Exactly 1 rules out skipped indexes as well as repeated ones.
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

TEST(GlobalExecutor, ThrowingLoopReachesTheCallerAsAnErrorNotTerminate) {
    const auto result = quellis_executor::global().scheduler().for_each_indexed(
        1, std::nullopt, 1000, [](std::size_t i) {
            // Only the last of 1000 indexes throws, and the exception must come back as an error
            // value and not end the process.
            if (i == 999) throw std::logic_error("bad row");
        });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(quellis_core::debug_string(result.error()), "SpawnFailed(Panicked)");
}

// Runs `child` in a forked process and returns its exit code (-1 when a signal ended it).
template <class Child>
int in_child(Child child) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);  // a hang in the child ends it by SIGALRM
        // Ends the child without running exit handlers or static destructors, or flushing buffers
        // copied from the parent.
        _exit(child());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(GlobalExecutor, ForkChildBuildsItsOwnExecutor) {
    // The parent's executor (and its parked workers) exist before the fork.
    auto& parent = quellis_executor::global();
    ASSERT_TRUE(parent.scheduler().for_each_indexed(1, std::nullopt, 100, [](std::size_t) {}));
    const int code = in_child([&parent] {
        auto& own = quellis_executor::global();
        std::vector<std::atomic<int>> hits(1000);
        const bool ok =
            own.scheduler()
                .for_each_indexed(1, std::nullopt, hits.size(), [&](std::size_t i) { hits[i]++; })
                .has_value();
        int wrong = 0;
        for (auto& h : hits) wrong += h.load() != 1;
        // The child leaks the inherited executor and does not free it, so a new one cannot land at
        // the same address and the pointer comparison is meaningful.
        return ok && wrong == 0 && &own != &parent ? 0 : 1;
    });
    EXPECT_EQ(code, 0);  // -1: the child hung (SIGALRM) or crashed
    // The parent's executor is untouched.
    EXPECT_EQ(&quellis_executor::global(), &parent);
    EXPECT_TRUE(parent.scheduler().for_each_indexed(1, std::nullopt, 100, [](std::size_t) {}));
}

// Differs from the failure codes 11 to 15, so a missing precondition becomes a skip and not a
// failure.
constexpr int kCannotDropPrivileges = 77;

TEST(GlobalExecutor, ThreadStartFailureIsFatalAndALaterUseTriesAgain) {
    // The child becomes an unprivileged user (the per-user process limit never binds root)
    // with a soft limit of one process, itself: no thread can start.
    const int code = in_child([] {
        if (getuid() == 0 && setresuid(65534, 65534, 65534) != 0) return kCannotDropPrivileges;
        rlimit limit{};
        getrlimit(RLIMIT_NPROC, &limit);
        const rlimit saved = limit;
        // Only the soft limit drops; the hard limit stays, which lets an unprivileged process
        // raise the soft one again later.
        limit.rlim_cur = 1;
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) return 11;

        auto refused = quellis_executor::ExecutorBuilder::build(3, 4);
        if (refused.has_value() ||
            refused.error() != quellis_core::ExecutorError::thread_pool_creation_failed())
            return 12;
        // A failed start publishes nothing, so the global pointer stays null after the exception
        // and the next use builds anew.
        try {
            quellis_executor::global();
            return 13;
        } catch (const base::FatalAssertion& e) {
            if (std::strcmp(e.what(),
                            "initialize global Quellis executor: ThreadPoolCreationFailed") != 0)
                return 14;
        }
        setrlimit(RLIMIT_NPROC, &saved);
        auto& executor = quellis_executor::global();
        std::atomic<int> sum{0};
        const bool ok =
            executor.scheduler()
                .for_each_indexed(1, std::nullopt, 100, [&](std::size_t i) { sum += int(i); })
                .has_value();
        // The indexes 0 to 99 add up to 99 * 100 / 2 = 4950.
        return ok && sum.load() == 4950 ? 0 : 15;
    });
    if (code == kCannotDropPrivileges) GTEST_SKIP() << "no unprivileged user to switch to";
    EXPECT_EQ(code, 0);
}

}  // namespace
