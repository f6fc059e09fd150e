// The allocation slow paths: the cold entry (first use of a thread, busy heap), the refill with
// its fixed order of fallbacks, and the acquisition and adoption of segments.
//
// The refill bounds its work: the active head, one second page, at most 128 full pages, at most
// 16 empty-list pages, then a fresh page or a new segment.
#include "base/fatal.hpp"
#include "dorvan/locality.hpp"
#include "kelvra_arena/arena.hpp"
#include "kelvra_core/corruption.hpp"
#include "kelvra_decay/options.hpp"
#include "kelvra_local/alloc.hpp"
#include "kelvra_os/backend.hpp"
#include "page_lists.hpp"
#include "slot.hpp"

namespace kelvra_local {

namespace {

using kelvra_core::blocks_per_page_of_class;
using kelvra_core::pages_per_segment;

constexpr std::size_t full_scan_limit = 128;
constexpr std::size_t empty_scan_limit = 16;

void* take_reclaimed_block(Page& page) {
    void* block = take_block(page);
    if (block == nullptr)
        base::fatal("invariant: reclaimed remote frees populate the page-local free list");
    return block;
}

void* finish_installed(ThreadAllocator& heap, Page& page, std::uint8_t c) {
    void* block = take_block(page);
    if (page.used == blocks_per_page_of_class[c]) move_page(heap, page, ListState::full);
    return block;
}

// A mapped, initialised segment, its slack given back to the OS; null when none can be had.
SegmentHeader* map_fresh_segment() {
    using Backend = kelvra_os::MemoryBackendWrapper;
    auto* raw = static_cast<std::byte*>(Backend::allocate(kelvra_core::segment_mapping_size));
    if (raw == nullptr) return nullptr;
    const auto placement =
        kelvra_core::initialize_allocated_segment(raw, dorvan::current_numa_node());
    if (!placement) {
        Backend::deallocate(raw, kelvra_core::segment_mapping_size);
        return nullptr;
    }
    if (placement->leading_end != raw) {
        Backend::decommit(raw, static_cast<std::size_t>(placement->leading_end - raw));
    }
    if (placement->trailing_start != placement->mapping_end) {
        Backend::decommit(
            placement->trailing_start,
            static_cast<std::size_t>(placement->mapping_end - placement->trailing_start));
    }
    return placement->segment;
}

// A pooled segment, or a fresh one. Abandoned segments whose free lists are encoded do not fit
// this allocator's plain links: they are set aside and handed back to the abandoned pool.
SegmentHeader* acquire_policy_compatible_segment() {
    SegmentHeader* aside = nullptr;
    SegmentHeader* result = nullptr;
    while ((result = kelvra_arena::allocate_segment_from_pools()) != nullptr) {
        if (result->descriptors[1].block_size == 0 || result->encoded_free_lists != 1) break;
        result->pool_next.store(reinterpret_cast<std::uint64_t>(aside), std::memory_order_relaxed);
        aside = result;
    }
    if (result == nullptr) result = map_fresh_segment();
    while (aside != nullptr) {
        auto* next =
            reinterpret_cast<SegmentHeader*>(aside->pool_next.load(std::memory_order_relaxed));
        kelvra_arena::WRAPPER_BACKEND_POOLS.abandoned.push(aside->node, aside);
        aside = next;
    }
    return result;
}

void take_ownership(ThreadAllocator& heap, SegmentHeader& segment) {
    segment.owner.store(&heap, std::memory_order_relaxed);
    segment.owner_copy = &heap;
    segment.owner_prev = nullptr;
    segment.owner_next = heap.owned;
    if (heap.owned != nullptr) heap.owned->owner_prev = &segment;
    heap.owned = &segment;
    ++heap.owned_count;
    if (heap.current != nullptr) {
        heap.current->is_current = 0;
        kelvra_core::clean_live_pages(*heap.current);
    }
    segment.is_current = 1;
    heap.current = &segment;
}

// Relinks every page of a segment left by an exited owner by its contents; returns the first
// page that is free for any class (the spare), or null.
Page* adopt_pages(ThreadAllocator& heap, SegmentHeader& segment) {
    segment.linked_pages = 0;
    Page* spare = nullptr;
    for (std::size_t i = 1; i < pages_per_segment; ++i) {
        Page& page = segment.descriptors[i];
        if (page.block_size != 0) reclaim_remote(heap, page);
        if (page.block_size != 0 && page.used != 0) {
            // A class index beyond the table cannot come from this allocator.
            kelvra_core::abort_unless(page.size_class < size_class_count);
            const bool has_room = page.used < blocks_per_page_of_class[page.size_class];
            push_page(heap, page, has_room ? ListState::active : ListState::full);
        } else if (spare == nullptr) {
            spare = &page;
        } else {
            push_page(heap, page, ListState::empty);
        }
    }
    return spare;
}

// The empty list's first page whose segment still has live pages, else its head.
Page* pick_empty_page(ThreadAllocator& heap) {
    Page* page = heap.empty;
    for (std::size_t k = 0; k < empty_scan_limit && page != nullptr; ++k, page = page->next) {
        if (kelvra_core::segment_of(*page).live_pages != 0) return page;
    }
    return heap.empty;
}

}  // namespace

void* alloc_cold(ThreadAllocator& heap, std::uint8_t c) {
    count_slow_event(heap);

    if (Page* head = heap.active[c]) {
        if (has_remote_frees(*head) && reclaim_remote(heap, *head) > 0)
            return take_reclaimed_block(*head);
        move_page(heap, *head, ListState::full);
    }
    if (Page* next = heap.active[c]) {
        if (void* block = take_block(*next)) return block;
        if (has_remote_frees(*next) && reclaim_remote(heap, *next) > 0)
            return take_reclaimed_block(*next);
    }
    Page* page = heap.full[c];
    for (std::size_t k = 0; k < full_scan_limit && page != nullptr; ++k, page = page->next) {
        if (!has_remote_frees(*page) || reclaim_remote(heap, *page) == 0) continue;
        void* block = take_reclaimed_block(*page);
        if (page->used < blocks_per_page_of_class[c] && page->list_state == ListState::full) {
            move_page(heap, *page, ListState::active);
        }
        return block;
    }

    for (;;) {
        if (heap.empty != nullptr) {
            ++heap.statistics.empty_list_visits;
            Page& empty = *pick_empty_page(heap);
            detach_page(heap, empty);
            install_page(heap, empty, c);
            ++heap.statistics.empty_list_pages;
            return finish_installed(heap, empty, c);
        }
        if (heap.current != nullptr && heap.next_fresh_page < pages_per_segment) {
            Page& fresh = heap.current->descriptors[heap.next_fresh_page++];
            install_page(heap, fresh, c);
            ++heap.statistics.fresh_pages;
            return finish_installed(heap, fresh, c);
        }
        SegmentHeader* segment = acquire_policy_compatible_segment();
        if (segment == nullptr) return nullptr;
        take_ownership(heap, *segment);
        if (segment->descriptors[1].block_size == 0) {
            ++heap.statistics.fresh_segments;
            heap.next_fresh_page = 2;
            Page& first = segment->descriptors[1];
            install_page(heap, first, c);
            return finish_installed(heap, first, c);
        }
        ++heap.statistics.adopted_segments;
        heap.next_fresh_page = pages_per_segment;
        if (Page* spare = adopt_pages(heap, *segment)) {
            install_page(heap, *spare, c);
            return finish_installed(heap, *spare, c);
        }
        // Every page of the adopted segment is in use: the empty list got nothing from it, and
        // it has no fresh page, so the loop acquires another segment.
    }
}

void* alloc_from_remote_frees(ThreadAllocator& heap, Page& page, std::uint8_t c, std::size_t size,
                              std::size_t align) {
    if (reclaim_remote(heap, page) == 0) return thread_alloc_cold(c, size, align, &heap);
    return detail::hand_out(page, detail::pop_free_block(page));
}

void* thread_alloc_cold(std::uint8_t c, std::size_t size, std::size_t align,
                        ThreadAllocator* heap) {
    if (heap == nullptr) {
        if (!kelvra_decay::options_initialised()) kelvra_decay::init_options_from_env();
        heap = attach_thread_heap();
    }
    if (heap != nullptr && !heap->busy) {
        heap->busy = true;
        void* block = alloc_cold(*heap, c);
        heap->busy = false;
        if (block != nullptr) return block;
    }
    return kelvra_arena::allocate_large_or_huge(size, align, /*decommit=*/false);
}

}  // namespace kelvra_local
