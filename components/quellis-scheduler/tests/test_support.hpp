// Helpers shared by the scheduler tests: counting jobs and a watchdog that ends a hung test.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "quellis_scheduler/job.hpp"

namespace quellis_test {

// Aborts the process with `what` unless disarmed (destroyed) within `limit`: a lost wake-up
// shows up as a clear failure instead of a CI time-out.
class Watchdog {
public:
    explicit Watchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(60))
        : thread_([this, what, limit] {
              std::unique_lock lock(mutex_);
              if (!condition_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "watchdog: %s hung\n", what);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard guard(mutex_);
            done_ = true;
        }
        condition_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool done_ = false;
    std::thread thread_;
};

// A job that records, in per-job slots, whether it ran and whether it was released unrun.
struct Tally {
    std::atomic<int>* ran;
    std::atomic<int>* dropped;
};

inline quellis_scheduler::ScheduledJob tally_job(std::atomic<int>& ran, std::atomic<int>& dropped) {
    return quellis_scheduler::ScheduledJob::make(
        Tally{&ran, &dropped},
        [](std::byte* payload) noexcept {
            reinterpret_cast<Tally*>(payload)->ran->fetch_add(1);
            return true;
        },
        [](std::byte* payload) noexcept {
            reinterpret_cast<Tally*>(payload)->dropped->fetch_add(1);
        });
}

}  // namespace quellis_test
