// The owner's page lists: per class an active and a full list, and one empty list, all doubly
// linked through the descriptors and pushed at the head. A page's `list_state` and its
// `linked_pages` bit change together.
#pragma once

#include "kelvra_local/thread_heap.hpp"

namespace kelvra_local {

using kelvra_core::ListState;

Page*& list_head(ThreadAllocator& heap, const Page& page, ListState state);

// Takes the page off whichever list its `list_state` names.
void detach_page(ThreadAllocator& heap, Page& page);
void push_page(ThreadAllocator& heap, Page& page, ListState state);

inline void move_page(ThreadAllocator& heap, Page& page, ListState state) {
    detach_page(heap, page);
    push_page(heap, page, state);
}

// Gives the page class `c` and pushes it on the class's active list.
void install_page(ThreadAllocator& heap, Page& page, std::uint8_t c);

// Counts one slow-path event (a refill or an emptying free); every 64th runs the sweep.
inline void count_slow_event(ThreadAllocator& heap) {
    constexpr std::uint64_t slow_events_per_sweep = 64;
    if (++heap.slow_events == slow_events_per_sweep) run_periodic_defragmentation(heap);
}

// A class keeps its only active page even when it is empty.
inline bool is_only_active_page(const ThreadAllocator& heap, const Page& page) {
    return page.list_state == ListState::active && heap.active[page.size_class] == &page &&
           page.next == nullptr;
}

bool has_remote_frees(const Page& page);

// Takes back page `page`'s remote frees, adding them to the heap's statistic.
std::uint64_t reclaim_remote(ThreadAllocator& heap, Page& page);

// A block from the page's free list or bump room, counted as handed out; null when it has none.
void* take_block(Page& page);

// Takes back the remote frees of every live page of `segment` and returns the blocks still in
// use (empty pages are retired to the empty list unless they are their class's only active page).
std::uint64_t reclaim_segment(ThreadAllocator& heap, SegmentHeader& segment, bool retire_empty);

}  // namespace kelvra_local
