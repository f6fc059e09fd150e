// The pools' spin lock: a byte taken by compare-and-swap. A waiter reads the byte until it is
// free, pausing between reads and yielding the processor after every 64 pauses, so that a holder
// preempted on an oversubscribed machine gets to run. Critical sections are a push or a pop.
#pragma once

#include <sched.h>

#include <atomic>
#include <cstdint>

namespace kelvra_arena {

class SpinLock {
public:
    void lock() {
        for (;;) {
            std::uint8_t expected = 0;
            // Acquire pairs with unlock's release: the previous holder's writes are visible.
            if (state_.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed)) {
                return;
            }
            unsigned pauses = 0;
            while (state_.load(std::memory_order_relaxed) != 0) {
                __builtin_ia32_pause();
                if (++pauses == 64) {
                    sched_yield();
                    pauses = 0;
                }
            }
        }
    }
    void unlock() { state_.store(0, std::memory_order_release); }

private:
    std::atomic<std::uint8_t> state_{0};
};

}  // namespace kelvra_arena
