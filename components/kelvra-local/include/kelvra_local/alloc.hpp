// The allocator's entry points, inline at their call sites: one thread-local load, one class
// table load, a pop or a bump and a counter update on the common path, and no atomics unless the
// page has remote frees. Slow paths are out of line (thread_heap.hpp).
//
// Clients free with the same (size, align) they allocated with; the free path nevertheless
// derives everything from the address, so a small request that was served by the large path
// (busy heap, failed refill) is still freed correctly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>

#include "kelvra_arena/arena.hpp"
#include "kelvra_core/corruption.hpp"
#include "kelvra_core/geometry.hpp"
#include "kelvra_core/poison.hpp"
#include "kelvra_core/tagged.hpp"
#include "kelvra_local/thread_heap.hpp"
#include "kelvra_prof/profiler.hpp"

namespace kelvra_local {

namespace detail {

inline std::byte* page_start_of(Page& page) {
    return kelvra_core::segment_of(page).page_start(page.page_index);
}

// Pops the page's local free list; ends the process when the block is not one of the page's.
inline void* pop_free_block(Page& page) {
    void* block = page.free;
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const auto start = reinterpret_cast<std::uintptr_t>(page_start_of(page));
    kelvra_core::abort_unless(address >= start && address % kelvra_core::block_alignment == 0 &&
                              address + page.block_size <= start + kelvra_core::page_size);
    page.free = kelvra_core::load_link(block);
    return block;
}

// Counts `block` as handed out and makes the whole block addressable; `allocate` poisons again
// what lies past the request.
inline void* hand_out(Page& page, void* block) {
    if (page.used++ == 0) kelvra_core::segment_of(page).live_pages |= 1u << page.page_index;
    kelvra_core::unpoison(block, page.block_size);
    return block;
}

// Sanitizer builds only: the bytes of a small block past the request stay poisoned, so an
// overflow inside the block's rounding is reported too. Large blocks get this from the arena.
inline void poison_past_request(void* p, std::size_t size) {
    if constexpr (kelvra_core::poisoning) {
        const std::size_t i = kelvra_core::page_index_of(reinterpret_cast<std::uintptr_t>(p));
        const std::size_t block_size = kelvra_core::segment_of(p)->descriptors[i].block_size;
        if (block_size > size)
            kelvra_core::poison(static_cast<std::byte*>(p) + size, block_size - size);
    }
}

inline void* allocate_small(std::uint8_t c, std::size_t size, std::size_t align) {
    ThreadAllocator* heap = CACHED_SLOT_PTR;
    if (heap == nullptr || heap->busy || heap->active[c] == nullptr) [[unlikely]] {
        return thread_alloc_cold(c, size, align, heap);
    }
    Page& page = *heap->active[c];
    void* block;
    if (page.free != nullptr) {
        block = pop_free_block(page);
    } else if (page.size_class < size_class_count &&
               page.bump < kelvra_core::blocks_per_page_of_class[page.size_class]) {
        block = page_start_of(page) + page.bump * page.block_size;
        ++page.bump;
    } else if (kelvra_core::tagged_address(page.thread_free.load(std::memory_order_relaxed)) != 0) {
        return alloc_from_remote_frees(*heap, page, c, size, align);
    } else {
        return thread_alloc_cold(c, size, align, heap);
    }
    return hand_out(page, block);
}

}  // namespace detail

// A block of at least `size` bytes aligned to `align` (a power of two); null on failure.
inline void* allocate(std::size_t size, std::size_t align) {
    if (!std::has_single_bit(align)) [[unlikely]]
        return nullptr;
    const std::uint8_t c = kelvra_core::size_class_of(size, align);
    void* p = c != kelvra_core::large_request
                  ? detail::allocate_small(c, size, align)
                  : kelvra_arena::allocate_large_or_huge(size, align, /*decommit=*/false);
    if (p != nullptr && c != kelvra_core::large_request) detail::poison_past_request(p, size);
    if (p != nullptr && kelvra_prof::profiling_or_hooks_active()) [[unlikely]] {
        kelvra_prof::on_allocation(p, size);
    }
    return p;
}

inline void* allocate_zeroed(std::size_t size, std::size_t align) {
    void* p = allocate(size, align);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

// Frees a block of this allocator; null is ignored.
inline void deallocate(void* p) {
    if (p == nullptr) return;
    SegmentHeader* segment = kelvra_core::segment_of(p);
    const std::size_t i = kelvra_core::page_index_of(reinterpret_cast<std::uintptr_t>(p));
    Page& page = segment->descriptors[i];
    if (kelvra_prof::profiling_or_hooks_active()) [[unlikely]] {
        kelvra_prof::record_free_profile(p, page, i);
    }
    if (page.block_size == 0) {
        kelvra_arena::deallocate_large_or_huge(p, kelvra_arena::large_header_of(p));
        return;
    }
    kelvra_core::poison(p, page.block_size);
    ThreadAllocator* heap = CACHED_SLOT_PTR;
    if (heap == nullptr || segment->owner.load(std::memory_order_relaxed) != heap) {
        thread_free_cold(p, page);
        return;
    }
    // A block freed twice in a row, or freed into a page with nothing handed out.
    kelvra_core::abort_unless(page.used != 0 && p != page.free);
    if (page.list_state == kelvra_core::ListState::full ||
        (page.used == 1 && segment != heap->current)) [[unlikely]] {
        free_local_cold(*heap, p, page);
        return;
    }
    kelvra_core::store_link(p, page.free);
    page.free = p;
    --page.used;
}

// The sized form the clients call; size and align play no part in the free.
inline void deallocate(void* p, std::size_t /*size*/, std::size_t /*align*/) { deallocate(p); }

// Sweeps the calling thread's heap unless it has none or is busy: remote frees are taken back,
// empty pages retired, and empty segments beyond the third returned to the pools. Idle runtime
// workers call it at most every 500 ms.
void idle_sweep();

struct KelvraNumaAllocator {
    // The free entry for buffers bound to a NUMA node; the node plays no part in the free.
    static void dealloc_on_node(void* p, std::size_t align, std::size_t size) {
        deallocate(p, size, align);
    }
};

}  // namespace kelvra_local
