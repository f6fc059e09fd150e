// What a forked child does with the WebGPU state it inherits: it leaves it alone.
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
    if (!driver_loaded.load(std::memory_order_relaxed)) return;
    // Registered last, so it runs first in the child; in this process it does nothing.
    on_exit(&leave_forked_child,
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(gpu::process_generation())));
}

void in_forked_child() { generation.fetch_add(1, std::memory_order_relaxed); }

[[maybe_unused]] const bool fork_handlers_registered =
    pthread_atfork(&before_fork, nullptr, &in_forked_child) == 0;

}  // namespace

std::uint32_t gpu::process_generation() noexcept {
    return generation.load(std::memory_order_relaxed);
}

void fork_policy::note_driver_loaded() { driver_loaded.store(true, std::memory_order_relaxed); }

}  // namespace tarvex_webgpu
