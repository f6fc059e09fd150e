// Sampling profiler and leak recorder: which call stacks hold live allocations.
//
// The allocation and free paths test one byte, `PROFILING_OR_HOOKS_ACTIVE`, and enter this file
// only when it is set, so a process without profiling pays one load per call. Sampling records
// one allocation per exponentially distributed number of bytes (mean `SAMPLE_INTERVAL`); leak
// mode records every allocation. A record is the block's address, its requested size and an
// interned stack id, and it disappears when the block is freed.
//
// Everything here allocates from the process's general heap, never from this allocator, and a
// per-thread in-hook flag keeps it from re-entering itself. The flags only ever go from off to
// on, under `UPDATE_LOCK`; readers load them relaxed (a stale read only delays the first sample).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kelvra_core/segment.hpp"

namespace kelvra_prof {

inline constexpr std::uint64_t default_sample_interval = 524288;

inline std::atomic<std::uint64_t> SAMPLE_INTERVAL{default_sample_interval};
inline std::atomic<std::uint8_t> PROFILING_ACTIVE{0};
inline std::atomic<std::uint8_t> LEAK_DETECTOR_ACTIVE{0};
inline std::atomic<std::uint8_t> PROFILING_OR_HOOKS_ACTIVE{0};

struct ThreadState {
    std::int64_t countdown = 0;  // bytes until the next sample
    bool in_hook = false;        // set while this thread is inside the profiler
};

extern thread_local constinit ThreadState THREAD_STATE;

inline bool profiling_or_hooks_active() {
    return PROFILING_OR_HOOKS_ACTIVE.load(std::memory_order_relaxed) != 0;
}

void enable_profiling(std::uint64_t interval);
void enable_leak_detector();

// Records `p` (requested size `n`) when it is drawn, or always in leak mode.
void on_alloc_cold(void* p, std::uint64_t n);
// Drops the record of `p`, if any.
void on_free_cold(void* p, std::uint64_t size);

// The allocation gate, after a non-null allocation while the gate byte is set. Sampling costs
// one thread-local subtraction; only a drawn allocation goes out of line.
inline void on_allocation(void* p, std::uint64_t n) {
    ThreadState& state = THREAD_STATE;
    if (state.in_hook) return;
    if (LEAK_DETECTOR_ACTIVE.load(std::memory_order_relaxed) != 0) {
        on_alloc_cold(p, n);
        return;
    }
    std::int64_t left = 0;
    if (!__builtin_sub_overflow(state.countdown, n, &left) && left > 0) {
        state.countdown = left;
        return;
    }
    on_alloc_cold(p, n);
}

// The free path's hook, before the block is freed: finds the block's size from its page
// descriptor `d` (page `i`) or its large-mapping header, and drops its record when its shard
// holds any.
void record_free_profile(void* p, const kelvra_core::Page& d, std::size_t i);

}  // namespace kelvra_prof
