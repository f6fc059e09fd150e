// The periodic sweep: takes back remote frees of owned segments, retires empty pages and returns
// empty segments beyond the third to the pools. Runs every 64 slow events, and from idle workers.
#include "kelvra_arena/arena.hpp"
#include "kelvra_local/alloc.hpp"
#include "page_lists.hpp"

namespace kelvra_local {

namespace {

// A heap keeps at least this many owned segments even when they are empty.
constexpr std::uint64_t kept_segments = 3;

void unlink_segment_pages(ThreadAllocator& heap, SegmentHeader& segment) {
    std::uint32_t bits = segment.linked_pages;
    while (bits != 0) {
        Page& page = segment.descriptors[__builtin_ctz(bits)];
        bits &= bits - 1;
        if (page.list_state != ListState::none) detach_page(heap, page);
    }
}

void remove_owned(ThreadAllocator& heap, SegmentHeader& segment) {
    if (segment.owner_prev != nullptr) {
        segment.owner_prev->owner_next = segment.owner_next;
    } else {
        heap.owned = segment.owner_next;
    }
    if (segment.owner_next != nullptr) segment.owner_next->owner_prev = segment.owner_prev;
    segment.owner_next = nullptr;
    segment.owner_prev = nullptr;
    --heap.owned_count;
    segment.owner.store(nullptr, std::memory_order_relaxed);
    segment.owner_copy = nullptr;
}

}  // namespace

void periodic_defragmentation_sweep(ThreadAllocator& heap) {
    for (SegmentHeader* segment = heap.owned; segment != nullptr;) {
        SegmentHeader* next = segment->owner_next;  // read before the segment may be released
        if (segment != heap.current &&
            reclaim_segment(heap, *segment, /*retire_empty=*/true) == 0 &&
            heap.owned_count > kept_segments) {
            unlink_segment_pages(heap, *segment);
            remove_owned(heap, *segment);
            kelvra_arena::deallocate_segment(segment);
        }
        segment = next;
    }
}

void run_periodic_defragmentation(ThreadAllocator& heap) {
    heap.slow_events = 0;
    if (heap.busy) {
        periodic_defragmentation_sweep(heap);
        return;
    }
    heap.busy = true;
    periodic_defragmentation_sweep(heap);
    heap.busy = false;
}

void idle_sweep() {
    ThreadAllocator* heap = CACHED_SLOT_PTR;
    if (heap == nullptr || heap->busy) return;
    heap->busy = true;
    periodic_defragmentation_sweep(*heap);
    heap->busy = false;
}

}  // namespace kelvra_local
