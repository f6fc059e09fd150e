// What happens around fork, in one fixed order, and what a forked child does with the WebGPU
// state it inherits: it leaves it alone.
//
// Before the process is copied, the prepare step waits until no thread is inside the driver and
// keeps new calls out (driver.hpp): the child inherits the driver's locks as they are at that
// moment, and one held by a parent thread would never be released there. Then it takes the
// events registry's lock, which a device-lost or error callback delivered inside a driver call
// may need; so the hold comes first, and the steps live here in one order rather than in
// separate pthread_atfork registrations (whose prepare steps run in reverse order of
// registration). Parent and child undo both steps after the fork.
//
// A child inherits the parent's handles and the driver's bookkeeping, but not the driver's
// threads. Two things follow. Releasing or waiting on an inherited object never ends, so every
// handle carries the process generation counted here (handle.hpp) and an inherited one stays
// inert. And the driver's own exit handler, registered in the parent, joins threads that do not
// exist in the child (it hangs or crashes), so before each fork of a process that has loaded the
// driver an exit handler is registered that, in the child only, flushes the C streams and ends
// the process with its exit status before the driver's handler can run (each fork leaves one
// small, inert entry in the forking process's exit list). The child's interpreter has finished
// by then; only C-level exit handlers registered before the fork are skipped.
#include "infrastructure/fork.hpp"

#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "infrastructure/fork_steps.hpp"
#include "tarvex_webgpu/infrastructure/handle.hpp"

namespace tarvex_webgpu {

namespace {

// Written by the fork handler in a child that has one thread, read anywhere: relaxed suffices.
std::atomic<std::uint32_t> generation{0};
// Set once a device was acquired; inherited by children, whose exit needs the bypass too.
std::atomic<bool> driver_loaded{false};

void leave_forked_child(int status, void* parent_generation) {
    if (gpu::process_generation() == reinterpret_cast<std::uintptr_t>(parent_generation)) return;
    std::fflush(nullptr);
    _exit(status);
}

void before_fork() {
    fork_steps::hold_driver_exclusively();
    fork_steps::lock_events_registry();
    if (!driver_loaded.load(std::memory_order_relaxed)) return;
    // Registered last, so it runs first in the child; in this process it does nothing.
    on_exit(&leave_forked_child,
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(gpu::process_generation())));
}

void in_parent() {
    fork_steps::unlock_events_registry();
    fork_steps::release_driver_in_parent();
}

void in_forked_child() {
    generation.fetch_add(1, std::memory_order_relaxed);
    fork_steps::unlock_events_registry();
    fork_steps::reset_driver_in_child();
}

[[maybe_unused]] const bool fork_handlers_registered =
    pthread_atfork(&before_fork, &in_parent, &in_forked_child) == 0;

}  // namespace

std::uint32_t gpu::process_generation() noexcept {
    return generation.load(std::memory_order_relaxed);
}

void fork_policy::note_driver_loaded() { driver_loaded.store(true, std::memory_order_relaxed); }

}  // namespace tarvex_webgpu
