/*
 * Moves pages between a heap's lists and draws blocks from them. A page is detached from the list
 * its `list_state` names, then pushed at the head of another; `install_page` resets an unlisted
 * page for a class and makes it active. `take_block` then serves allocations from it, and
 * `reclaim_remote` brings back blocks that were pushed onto its `thread_free` word. The lists are
 * plain fields, so only the owning thread may call in here.
 */
#include "page_lists.hpp"

#include "kelvra_core/tagged.hpp"
#include "kelvra_local/alloc.hpp"

namespace kelvra_local {

namespace {

void set_linked_bit(Page& page, bool linked) {
    if (page.page_index == 0) return;
    SegmentHeader& segment = kelvra_core::segment_of(page);
    const std::uint32_t bit = 1u << page.page_index;
    segment.linked_pages = linked ? segment.linked_pages | bit : segment.linked_pages & ~bit;
}

}  // namespace

// Returns the head by reference so callers can overwrite it. `none` would also land on the empty
// list, which is why `detach_page` rules it out first.
Page*& list_head(ThreadAllocator& heap, const Page& page, ListState state) {
    switch (state) {
        case ListState::active: return heap.active[page.size_class];
        case ListState::full: return heap.full[page.size_class];
        default: return heap.empty;
    }
}

void detach_page(ThreadAllocator& heap, Page& page) {
    if (page.prev != nullptr) {
        // Without a predecessor the page is either a list's head or on no list, and only
        // `list_state` tells which.
        page.prev->next = page.next;
    } else if (page.list_state != ListState::none) {
        Page*& head = list_head(heap, page, page.list_state);
        if (head == &page) head = page.next;
    }
    if (page.next != nullptr) page.next->prev = page.prev;
    page.list_state = ListState::none;
    page.next = nullptr;
    page.prev = nullptr;
    set_linked_bit(page, false);
}

void push_page(ThreadAllocator& heap, Page& page, ListState state) {
    Page*& head = list_head(heap, page, state);
    page.next = head;
    page.prev = nullptr;
    if (head != nullptr) head->prev = &page;
    head = &page;
    page.list_state = state;
    set_linked_bit(page, true);
}

// The page must already be off every list, since the push overwrites its links. The class is set
// before the push because `list_head` picks the list by it.
void install_page(ThreadAllocator& heap, Page& page, std::uint8_t c) {
    SegmentHeader& segment = kelvra_core::segment_of(page);
    page.block_size = kelvra_core::block_size_of_class[c];
    page.size_class = c;
    if (page.used != 0) {
        page.used = 0;
        if (segment.is_current == 0) segment.live_pages &= ~(1u << page.page_index);
    }
    // Old free links were spaced for the previous block size, so they are dropped and blocks are
    // carved from the start again.
    page.bump = 0;
    page.free = nullptr;
    // Nothing of the page is handed out yet: its blocks become addressable one by one.
    kelvra_core::poison(detail::page_start_of(page), kelvra_core::page_size);
    push_page(heap, page, ListState::active);
    ++heap.statistics.pages_installed;
}

bool has_remote_frees(const Page& page) {
    return kelvra_core::tagged_address(page.thread_free.load(std::memory_order_relaxed)) != 0;
}

// Returns how many blocks came back; the refill relies on a nonzero result meaning that
// `take_block` will succeed.
std::uint64_t reclaim_remote(ThreadAllocator& heap, Page& page) {
    SegmentHeader& segment = kelvra_core::segment_of(page);
    const std::uint64_t n = kelvra_core::reclaim_thread_free_dynamic_for_segment(
        page, segment.encoded_free_lists != 0, segment, page.page_index);
    heap.statistics.reclaimed_blocks += n;
    return n;
}

void* take_block(Page& page) {
    void* block = nullptr;
    if (page.free != nullptr) {
        block = detail::pop_free_block(page);
    } else if (page.size_class < size_class_count &&
               page.bump < kelvra_core::blocks_per_page_of_class[page.size_class]) {
        // Freed blocks are reused before untouched room. With `bump` 3 and a block size of 64, the
        // block starts 192 bytes into the page and `bump` becomes 4.
        block = detail::page_start_of(page) + page.bump * page.block_size;
        ++page.bump;
    } else {
        return nullptr;
    }
    return detail::hand_out(page, block);
}

std::uint64_t reclaim_segment(ThreadAllocator& heap, SegmentHeader& segment, bool retire_empty) {
    std::uint64_t live = 0;
    kelvra_core::for_each_live_page(segment, [&](Page& page) {
        reclaim_remote(heap, page);
        // Read after the reclaim, so blocks already freed remotely do not count as live; at thread
        // exit a zero total sends the segment to `deallocate_segment` instead of the abandoned
        // pool.
        live += page.used;
        const bool listed =
            page.list_state == ListState::active || page.list_state == ListState::full;
        if (retire_empty && page.used == 0 && listed && !is_only_active_page(heap, page)) {
            move_page(heap, page, ListState::empty);
        }
    });
    return live;
}

}  // namespace kelvra_local
