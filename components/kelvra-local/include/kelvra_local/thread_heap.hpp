// The thread heap: every thread that allocates small blocks owns a `ThreadAllocator` in a
// thread-local slot, and the segments it took. It hands out and takes back blocks of its own
// segments without locks or atomic read-modify-writes, keeping per size class an active list
// (pages that can still hand out blocks) and a full list, plus one empty-page list for all
// classes. Blocks freed by other threads (or by the owner while its heap is busy) are pushed with
// one CAS onto their page's `thread_free` word and taken back by the owner in bulk.
//
// Only the owner reads or writes a heap, its lists and its pages' plain fields. `busy` keeps
// re-entrant calls on the same thread away from lists in flux: they take the large path or push
// remotely instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kelvra_core/geometry.hpp"
#include "kelvra_core/segment.hpp"

namespace kelvra_local {

using kelvra_core::Page;
using kelvra_core::SegmentHeader;
using kelvra_core::size_class_count;

struct HeapStatistics {
    std::uint64_t pages_installed = 0;
    std::uint64_t empty_list_pages = 0;
    std::uint64_t fresh_pages = 0;
    std::uint64_t fresh_segments = 0;
    std::uint64_t adopted_segments = 0;
    std::uint64_t empty_list_visits = 0;
    std::uint64_t reclaimed_blocks = 0;  // the only one read, at thread exit
};

struct ThreadAllocator {
    Page* active[size_class_count] = {};
    Page* full[size_class_count] = {};
    Page* empty = nullptr;
    SegmentHeader* current = nullptr;  // hands out its never-used pages next
    std::uint64_t next_fresh_page = 0;
    SegmentHeader* owned = nullptr;  // linked through owner_next / owner_prev
    std::uint64_t owned_count = 0;
    HeapStatistics statistics;
    std::uint64_t slow_events = 0;  // refills and emptying frees since the last sweep
    bool busy = false;
};

// The calling thread's heap; null until its first slow path, and again once the heap has been
// destroyed at thread exit (later requests then take the large path and frees go remote).
extern thread_local constinit ThreadAllocator* CACHED_SLOT_PTR;

// Blocks reclaimed from remote frees by heaps that have exited; nothing reads it.
inline std::atomic<std::uint64_t> CROSS_THREAD_RECLAIMED_BLOCKS{0};

// The slow path of a small allocation of class `c`; `heap` is CACHED_SLOT_PTR as the fast path
// saw it. Falls back to the large path when the heap is busy or cannot refill.
void* thread_alloc_cold(std::uint8_t c, std::size_t size, std::size_t align, ThreadAllocator* heap);

// The fast path found remote frees on its active page: take them back and pop one.
void* alloc_from_remote_frees(ThreadAllocator& heap, Page& page, std::uint8_t c, std::size_t size,
                              std::size_t align);

// Remote free: one CAS onto the page's `thread_free` word.
void thread_free_cold(void* p, Page& page);

// The owner's free of a block whose page changes lists (full page, or a page it empties outside
// the current segment).
void free_local_cold(ThreadAllocator& heap, void* p, Page& page);

// Refill of class `c` (fallbacks in a fixed order, bounded work); null when no segment can be had.
void* alloc_cold(ThreadAllocator& heap, std::uint8_t c);

void run_periodic_defragmentation(ThreadAllocator& heap);
void periodic_defragmentation_sweep(ThreadAllocator& heap);

}  // namespace kelvra_local
