// The driver's hold across fork: fork waits for the calls in flight, a stream of overlapping
// calls cannot keep it waiting (writers first), and the child starts with the hold free.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tarvex_webgpu/infrastructure/driver.hpp"

namespace tarvex_webgpu {

namespace driver_hold_test {

using namespace std::chrono_literals;

// Forks a child that enters and leaves the driver once; the child's pid, in the parent.
pid_t fork_child_that_calls_the_driver() {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);  // a child that finds the hold taken ends by SIGALRM instead of hanging
        driver::enter();
        driver::leave();
        _exit(0);
    }
    return pid;
}

bool exited_cleanly(pid_t child) {
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Forks on a thread of its own; `forked` turns true once fork has returned in the parent.
struct Forker {
    std::atomic<bool> forked{false};
    pid_t child = -1;
    std::thread thread{[this] {
        child = fork_child_that_calls_the_driver();
        forked.store(true);
    }};

    bool forked_within(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!forked.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return forked.load();
    }
};

}  // namespace driver_hold_test

namespace {

using namespace driver_hold_test;

TEST(DriverHold, ForkWaitsForTheCallInFlight) {
    driver::enter();
    Forker forker;
    EXPECT_FALSE(forker.forked_within(200ms))
        << "fork went ahead while a thread was inside the driver";
    driver::leave();
    forker.thread.join();
    EXPECT_TRUE(forker.forked.load());
    EXPECT_TRUE(exited_cleanly(forker.child)) << "the child did not find the hold free";
}

// Four threads inside the driver for 1 ms each, started a quarter apart, so that some thread is
// always inside: fork gets in only because new calls wait behind it.
TEST(DriverHold, OverlappingCallsDoNotKeepForkWaiting) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&stop] {
            while (!stop.load()) {
                driver::enter();
                std::this_thread::sleep_for(1ms);
                driver::leave();
            }
        });
        std::this_thread::sleep_for(250us);
    }
    std::this_thread::sleep_for(20ms);
    Forker forker;
    EXPECT_TRUE(forker.forked_within(10s)) << "fork waited behind a stream of new calls";
    stop.store(true);  // lets a starved fork in, so the test ends either way
    forker.thread.join();
    for (std::thread& caller : callers) caller.join();
    EXPECT_TRUE(exited_cleanly(forker.child)) << "the child did not find the hold free";
}

}  // namespace
}  // namespace tarvex_webgpu
