// A one-byte test-and-test-and-set lock with exponential PAUSE back-off that yields to the OS
// once a waiter has burnt about a thousand pauses. Meant for critical sections of a few
// dozen instructions (the resource pool's buckets).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "quellis_utils/spin.hpp"

namespace quellis_sync {

class SpinLock {
public:
    void lock() noexcept {
        std::uint32_t backoff = 1;
        std::uint32_t budget = 0;
        while (!try_lock()) {
            for (std::uint32_t i = 0; i < backoff; ++i) quellis_utils::cpu_relax();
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

}  // namespace quellis_sync
