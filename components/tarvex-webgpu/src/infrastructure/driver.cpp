// The hold behind driver::call (driver.hpp): a writer-preferring shared lock in one atomic word,
// whose writer is fork (fork.cpp). Not a pthread rwlock: the child must be able to drop a hold
// its forking thread took, and glibc checks a writer's thread id, which the child changes.
#include "tarvex_webgpu/infrastructure/driver.hpp"

#include <atomic>
#include <cstdint>

#include "infrastructure/fork_steps.hpp"

namespace tarvex_webgpu {

namespace {

// Set while a fork holds the hold or waits for it; the rest of the word counts the threads
// inside the driver. One word, so that a call's entry and a fork's claim are single steps that
// cannot cross.
constexpr std::uint32_t kForking = 1U << 31;
std::atomic<std::uint32_t> admission{0};

}  // namespace

void driver::enter() noexcept {
    std::uint32_t seen = admission.load(std::memory_order_relaxed);
    for (;;) {
        if ((seen & kForking) != 0) {
            // Writers first: a call that finds a fork waiting waits until it is done. Relaxed:
            // the entry below is what orders this call after the fork.
            admission.wait(seen, std::memory_order_relaxed);
            seen = admission.load(std::memory_order_relaxed);
        } else if (admission.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
            // Acquire: pairs with the parent's release after a fork, so the call comes after it.
            return;
        }
    }
}

void driver::leave() noexcept {
    // Release: the call is complete before a fork that sees the count drop (its acquire).
    const std::uint32_t before = admission.fetch_sub(1, std::memory_order_release);
    // The last call out lets a waiting fork in. All waiters share the word, so notify_one could
    // wake a waiting call instead of the fork.
    if (before == (kForking | 1)) admission.notify_all();
}

void fork_steps::hold_driver_exclusively() {
    // Claim the word; another thread's fork in progress is waited for. Relaxed: the claim only
    // has to keep new calls out, and the wait below orders this thread after the calls inside.
    std::uint32_t seen = admission.load(std::memory_order_relaxed);
    for (;;) {
        if ((seen & kForking) != 0) {
            admission.wait(seen, std::memory_order_relaxed);
            seen = admission.load(std::memory_order_relaxed);
        } else if (admission.compare_exchange_weak(seen, seen | kForking,
                                                   std::memory_order_relaxed)) {
            break;
        }
    }
    // Acquire: pairs with each leaving call's release, so every call that was inside the driver
    // has completed before the process is copied.
    for (seen = admission.load(std::memory_order_acquire); seen != kForking;
         seen = admission.load(std::memory_order_acquire)) {
        admission.wait(seen, std::memory_order_acquire);
    }
}

void fork_steps::release_driver_in_parent() {
    // Release: pairs with the acquire of the calls that enter next.
    admission.store(0, std::memory_order_release);
    admission.notify_all();
}

void fork_steps::reset_driver_in_child() {
    // The child's only thread is the forking one, and nobody waits: relaxed, no notification.
    admission.store(0, std::memory_order_relaxed);
}

}  // namespace tarvex_webgpu
