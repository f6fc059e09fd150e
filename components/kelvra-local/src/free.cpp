// The free slow paths: the remote push and the owner's frees that move a page between lists.
#include "kelvra_core/corruption.hpp"
#include "kelvra_core/tagged.hpp"
#include "kelvra_local/alloc.hpp"
#include "page_lists.hpp"

namespace kelvra_local {

namespace {

using kelvra_core::abort_unless;

// Page-list maintenance after an owner's free.
void do_local_free_internal(ThreadAllocator& heap, Page& page, bool was_full, bool became_empty) {
    // Pages of the current segment never go to the empty list here; an emptied one stays on its
    // class's active list, or goes there if it was full.
    const bool in_current = &kelvra_core::segment_of(page) == heap.current;
    if (was_full) {
        move_page(heap, page, became_empty && !in_current ? ListState::empty : ListState::active);
        return;
    }
    // A class's sole active page stays put even when empty, so the next allocation of that class
    // needs no refill.
    if (!became_empty || in_current || is_only_active_page(heap, page)) return;
    move_page(heap, page, ListState::empty);
}

void link_local(Page& page, void* p) {
    kelvra_core::store_link(p, page.free);
    page.free = p;
}

// The current segment keeps its live bits even for emptied pages; `clean_live_pages` is run on it
// when it stops being current.
void note_emptied(SegmentHeader& segment, const Page& page) {
    if (page.used == 0 && segment.is_current == 0) segment.live_pages &= ~(1u << page.page_index);
}

}  // namespace

void thread_free_cold(void* p, Page& page) {
    const auto address = reinterpret_cast<std::uint64_t>(p);
    // The address shares one word with a count, so it has to fit in the address bits.
    abort_unless(address < kelvra_core::address_limit);
    std::uint64_t old = page.thread_free.load(std::memory_order_relaxed);
    for (;;) {
        abort_unless(kelvra_core::tagged_address(old) != address);  // freed twice in a row
        // A failed exchange reloads `old`, so the link is rewritten on every round. If the word
        // held block A with count 1, p links to A and the word becomes p with count 2.
        kelvra_core::store_link(p, reinterpret_cast<void*>(kelvra_core::tagged_address(old)));
        // Sequentially consistent: the owner's exchange must see the link written above.
        if (page.thread_free.compare_exchange_weak(
                old, kelvra_core::make_tagged(address, kelvra_core::tagged_count(old) + 1),
                std::memory_order_seq_cst, std::memory_order_relaxed)) {
            return;
        }
    }
}

void free_local_cold(ThreadAllocator& heap, void* p, Page& page) {
    if (heap.busy) {
        thread_free_cold(p, page);
        return;
    }
    SegmentHeader& segment = kelvra_core::segment_of(page);
    if (page.list_state == ListState::full) {
        link_local(page, p);
        --page.used;
        note_emptied(segment, page);
        do_local_free_internal(heap, page, /*was_full=*/true, /*became_empty=*/page.used == 0);
        return;
    }
    // Stays set through `count_slow_event`, whose every 64th call runs the sweep over these lists.
    heap.busy = true;
    abort_unless(page.used != 0 && p != page.free);
    link_local(page, p);
    // The fast path sends a page that is not full here only at `used == 1` and outside the current
    // segment, so zero is the decremented value and the live bit can go unconditionally.
    page.used = 0;
    segment.live_pages &= ~(1u << page.page_index);
    do_local_free_internal(heap, page, /*was_full=*/false, /*became_empty=*/true);
    count_slow_event(heap);
    heap.busy = false;
}

}  // namespace kelvra_local
