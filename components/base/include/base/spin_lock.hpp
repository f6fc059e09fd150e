// The tree's one spin lock: a byte taken by compare-and-swap, with exponential pause back-off
// that yields the processor once a waiter has burnt about a thousand pauses, so that a holder
// preempted on an oversubscribed machine gets to run. Meant for critical sections of a few
// dozen instructions (a pool's push or pop, a resource bucket).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "base/cpu.hpp"

namespace base {

class SpinLock {
public:
    void lock() noexcept {
        std::uint32_t backoff = 1;
        std::uint32_t budget = 0;
        while (!try_lock()) {
            for (std::uint32_t i = 0; i < backoff; ++i) cpu_relax();
            if (backoff < 64) backoff *= 2;
            budget += backoff;
            if (budget > 999) {
                std::this_thread::yield();
                backoff = 1;
                budget = 0;
            }
        }
    }

    // Acquire on success: the holder sees everything the previous holder wrote before
    // releasing. The relaxed pre-read keeps a contended line shared instead of bouncing it.
    bool try_lock() noexcept {
        std::uint8_t expected = 0;
        return state_.load(std::memory_order_relaxed) == 0 &&
               state_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                              std::memory_order_relaxed);
    }

    void unlock() noexcept { state_.store(0, std::memory_order_release); }

private:
    std::atomic<std::uint8_t> state_{0};
};

}  // namespace base
