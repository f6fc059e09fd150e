// The thread-local slot and the heap's thread-exit destructor.
//
// At exit, segments still holding blocks go to the abandoned pool of their node's shard (their
// pages keep their lists and contents; the next thread that adopts one relinks them), empty ones
// to the clean pool. Afterwards CACHED_SLOT_PTR stays null: a request made on this thread by a
// later thread-local destructor takes the large path, and its frees go remote.
#include "slot.hpp"

#include "kelvra_arena/arena.hpp"
#include "page_lists.hpp"

namespace kelvra_local {

thread_local constinit ThreadAllocator* CACHED_SLOT_PTR = nullptr;

namespace {

enum class SlotState : std::uint8_t { unregistered = 0, alive = 1, destroyed = 2 };

struct LocalAllocatorSlot {
    ThreadAllocator heap;
    std::uint32_t thread_key = 0xFFFF'FFFFu;  // no key is ever created
    SlotState state = SlotState::unregistered;
};

// Trivially destructible, so that reading it never registers anything.
thread_local constinit LocalAllocatorSlot ALLOCATOR_SLOT;

void drop(LocalAllocatorSlot& slot) {
    slot.state = SlotState::destroyed;
    slot.thread_key = 0xFFFF'FFFFu;
    CACHED_SLOT_PTR = nullptr;
    ThreadAllocator& heap = slot.heap;
    heap.busy = true;

    if (heap.current != nullptr) {
        heap.current->is_current = 0;
        kelvra_core::clean_live_pages(*heap.current);
        heap.current = nullptr;
    }
    for (SegmentHeader* segment = heap.owned; segment != nullptr;) {
        SegmentHeader* next = segment->owner_next;
        const std::uint64_t live = reclaim_segment(heap, *segment, /*retire_empty=*/false);
        segment->is_current = 0;
        segment->owner.store(nullptr, std::memory_order_relaxed);
        segment->owner_copy = nullptr;
        segment->owner_next = nullptr;
        segment->owner_prev = nullptr;
        if (live != 0) {
            kelvra_arena::WRAPPER_BACKEND_POOLS.abandoned.push(segment->node, segment);
        } else {
            kelvra_arena::deallocate_segment(segment);
        }
        segment = next;
    }
    for (std::size_t c = 0; c < size_class_count; ++c) heap.active[c] = heap.full[c] = nullptr;
    heap.empty = nullptr;
    heap.next_fresh_page = 0;
    heap.owned = nullptr;
    heap.owned_count = 0;
    if (heap.statistics.reclaimed_blocks != 0) {
        CROSS_THREAD_RECLAIMED_BLOCKS.fetch_add(heap.statistics.reclaimed_blocks,
                                                std::memory_order_relaxed);
        heap.statistics.reclaimed_blocks = 0;
    }
    heap.busy = false;
}

// Its construction (on first use) registers the thread-exit destructor with the C++ runtime.
struct SlotDestructor {
    bool armed = false;
    ~SlotDestructor() {
        if (armed) drop(ALLOCATOR_SLOT);
    }
};

thread_local SlotDestructor SLOT_DESTRUCTOR;

}  // namespace

ThreadAllocator* attach_thread_heap() {
    ThreadAllocator* heap = CACHED_SLOT_PTR;
    if (heap != nullptr) return heap;
    LocalAllocatorSlot& slot = ALLOCATOR_SLOT;
    switch (slot.state) {
        case SlotState::alive: break;
        case SlotState::destroyed: return nullptr;
        case SlotState::unregistered:
            SLOT_DESTRUCTOR.armed = true;
            slot.state = SlotState::alive;
            break;
    }
    CACHED_SLOT_PTR = &slot.heap;
    return &slot.heap;
}

}  // namespace kelvra_local
