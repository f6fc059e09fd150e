#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "quellis/global.hpp"
#include "quellis_utils/cpus.hpp"

namespace {

int os_threads_named(const std::string& name) {
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        count += line == name;
    }
    closedir(dir);
    return count;
}

struct ReadyFuture {
    std::optional<int> poll(const quellis::Waker&) { return 42; }
};

// Declared first: in a fresh run nothing in this process has created the executor before it
// (a repeated run finds it already there).
TEST(BlockOn, ReadyFutureReturnsAtOnceButTheExecutorExistsAfterwards) {
    const auto workers = static_cast<int>(
        quellis_executor::global_worker_count(quellis_utils::available_parallelism()));
    const int before = os_threads_named("quellis-worker-");
    EXPECT_TRUE(before == 0 || before == workers) << before;
    EXPECT_EQ(quellis::global::block_on(ReadyFuture{}), 42);
    EXPECT_EQ(quellis::global::global().executor->scheduler().worker_count(),
              static_cast<std::size_t>(workers));
    EXPECT_EQ(os_threads_named("quellis-worker-"), workers);
    EXPECT_EQ(quellis::global::global().executor.get(), &quellis_executor::global());
}

// Ready after `wakes_needed` wakes from another thread; the early wakes are spurious for it
// (it polls and finds itself still pending).
struct WokenFuture {
    std::atomic<int>* wakes;
    int wakes_needed;
    std::thread* waker_thread;
    int polls = 0;
    std::optional<std::string> poll(const quellis::Waker& waker) {
        ++polls;
        if (wakes->load() >= wakes_needed) return "done";
        if (!waker_thread->joinable()) {
            *waker_thread = std::thread([waker, wakes = wakes, n = wakes_needed] {
                for (int i = 0; i < n; ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    wakes->fetch_add(1);
                    waker.wake();
                }
            });
        }
        return std::nullopt;
    }
};

TEST(BlockOn, ParksUntilWokenAndRepollsAfterEveryWake) {
    std::atomic<int> wakes{0};
    std::thread waker_thread;
    WokenFuture future{&wakes, 5, &waker_thread};
    EXPECT_EQ(quellis::global::block_on(future), "done");
    waker_thread.join();
    EXPECT_GE(future.polls, 2);
    EXPECT_LE(future.polls, 7);  // one first poll, at most one per wake, one spurious at most
}

TEST(BlockOn, WakeBeforeParkIsNotLost) {
    // The future wakes itself before returning pending: the token must end the park at once.
    struct SelfWaking {
        int polls = 0;
        std::optional<int> poll(const quellis::Waker& waker) {
            if (++polls == 3) return polls;
            waker.wake();
            return std::nullopt;
        }
    } future;
    EXPECT_EQ(quellis::global::block_on(future), 3);
}

TEST(BlockOn, DriveStepMakesProgressWhenNobodyWakes) {
    // Completes only while driven, like a WebGPU callback that fires inside a device poll.
    struct Driven {
        int* driven;
        std::optional<int> poll(const quellis::Waker&) {
            return *driven >= 3 ? std::optional<int>(*driven) : std::nullopt;
        }
    };
    int driven = 0;
    EXPECT_EQ(quellis::global::block_on(Driven{&driven}, [&] { ++driven; }), 3);
}

}  // namespace
