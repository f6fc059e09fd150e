// The runtime's two points of contact with the allocator (kelvra), kept narrow so that moving
// to another allocator touches this file's implementation only:
// - the storage of the work-stealing deques (capacity x 128 bytes at alignment 64), from
//   kelvra's allocation entry: small arrays from the calling thread's heap, a worker's first
//   256-slot array of 32768 bytes from the large path;
// - the idle workers' heap maintenance: by default kelvra's idle sweep of the worker's own
//   thread heap, skipped by threads that never took kelvra's slow path (they have no heap).
#pragma once

#include <cstddef>

#include "base/cache_line.hpp"

namespace quellis_utils {

// Each slot starts a cache line, so the array must too.
inline constexpr std::size_t kDequeStorageAlignment = base::kCacheLine;

// `bytes` at 64-byte alignment; ends the process on exhaustion (like any failed allocation
// of the job path: a deque that cannot grow cannot keep its jobs).
void* allocate_deque_storage(std::size_t bytes);

// Gives back storage from `allocate_deque_storage` with the same byte count.
void release_deque_storage(void* storage, std::size_t bytes) noexcept;

// What an idle worker may do with the allocator. `has_thread_heap` says whether the calling
// thread owns a heap worth sweeping; `sweep_thread_heap` sweeps it unless it is busy. Both
// null means no worker ever sweeps. The default pair is kelvra's.
struct IdleHeapHooks {
    bool (*has_thread_heap)() noexcept = nullptr;
    void (*sweep_thread_heap)() noexcept = nullptr;
};

// Replaces the hooks for every worker (tests observe sweeps through this).
void set_idle_heap_hooks(IdleHeapHooks hooks) noexcept;
IdleHeapHooks kelvra_idle_heap_hooks() noexcept;
IdleHeapHooks idle_heap_hooks() noexcept;

}  // namespace quellis_utils
