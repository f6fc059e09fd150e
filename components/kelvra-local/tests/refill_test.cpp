// Refill and sweep decisions checked on a heap assembled by hand from real segments, so that each
// case sets up exactly the lists and bitmaps it is about.
#include <gtest/gtest.h>

#include <vector>

#include "kelvra_arena/arena.hpp"
#include "kelvra_core/tagged.hpp"
#include "kelvra_os/backend.hpp"
#include "page_lists.hpp"

namespace {

using kelvra_core::ListState;
using kelvra_core::SegmentHeader;
using kelvra_local::ThreadAllocator;

class HandBuiltHeap : public testing::Test {
protected:
    void TearDown() override {
        for (SegmentHeader* s : mapped_) {
            if (s->owner.load() == &heap_) kelvra_arena::unmap_segment(*s);
        }
    }
    SegmentHeader* owned_segment() {
        auto* raw = static_cast<std::byte*>(
            kelvra_os::MemoryBackendWrapper::allocate(kelvra_core::segment_mapping_size));
        SegmentHeader* s = kelvra_core::initialize_allocated_segment(raw, 0)->segment;
        s->owner.store(&heap_);
        s->owner_next = nullptr;
        s->owner_prev = nullptr;
        // Appended, so that the owned list runs in creation order.
        if (heap_.owned == nullptr) {
            heap_.owned = s;
        } else {
            SegmentHeader* last = heap_.owned;
            while (last->owner_next != nullptr) last = last->owner_next;
            last->owner_next = s;
            s->owner_prev = last;
        }
        ++heap_.owned_count;
        mapped_.push_back(s);
        return s;
    }
    void make_current(SegmentHeader* s) {
        heap_.current = s;
        s->is_current = 1;
        heap_.next_fresh_page = 32;
    }

    ThreadAllocator heap_;
    std::vector<SegmentHeader*> mapped_;
};

TEST_F(HandBuiltHeap, RefillPrefersAnEmptyPageOfASegmentWithLivePages) {
    SegmentHeader* idle = owned_segment();
    SegmentHeader* busy = owned_segment();
    make_current(owned_segment());
    busy->live_pages = 1u << 7;
    kelvra_local::push_page(heap_, busy->descriptors[3], ListState::empty);
    kelvra_local::push_page(heap_, idle->descriptors[2], ListState::empty);  // the head

    void* block = kelvra_local::alloc_cold(heap_, 3);
    EXPECT_EQ(reinterpret_cast<std::byte*>(block), busy->page_start(3));
    EXPECT_EQ(busy->descriptors[3].list_state, ListState::active);
    EXPECT_EQ(heap_.active[3], &busy->descriptors[3]);
    EXPECT_EQ(heap_.empty, &idle->descriptors[2]);

    // With no candidate among the first pages, the head is taken.
    void* next = kelvra_local::alloc_cold(heap_, 5);
    EXPECT_EQ(reinterpret_cast<std::byte*>(next), idle->page_start(2));
    EXPECT_EQ(heap_.empty, nullptr);
}

TEST_F(HandBuiltHeap, RefillOrderActiveHeadThenFullScanThenFreshPage) {
    SegmentHeader* s = owned_segment();
    make_current(s);
    heap_.next_fresh_page = 5;
    // Page 1: class 43 (8 blocks), exhausted on the active list with two remote frees waiting.
    kelvra_local::install_page(heap_, s->descriptors[1], 43);
    for (int k = 0; k < 8; ++k) kelvra_local::take_block(s->descriptors[1]);
    std::vector<void*> blocks(8);
    for (int k = 0; k < 8; ++k) blocks[k] = s->page_start(1) + k * 8192;
    kelvra_core::store_link(blocks[2], nullptr);
    kelvra_core::store_link(blocks[6], blocks[2]);
    s->descriptors[1].thread_free.store(
        kelvra_core::make_tagged(reinterpret_cast<std::uint64_t>(blocks[6]), 2));

    EXPECT_EQ(kelvra_local::alloc_cold(heap_, 43), blocks[6]);  // reclaimed on the active head
    EXPECT_EQ(s->descriptors[1].used, 7u);
    // Nothing waiting on the head: it moves to the full list (its local free block is the fast
    // path's business) and a fresh page is carved.
    void* fresh = kelvra_local::alloc_cold(heap_, 43);
    EXPECT_EQ(reinterpret_cast<std::byte*>(fresh), s->page_start(5));
    EXPECT_EQ(s->descriptors[1].list_state, ListState::full);
    EXPECT_EQ(heap_.next_fresh_page, 6u);

    // A remote free into the full page: the full-list scan finds it once the active page is done,
    // and the page, no longer full, returns to the active list.
    for (int k = 1; k < 8; ++k) kelvra_local::take_block(s->descriptors[5]);
    kelvra_core::store_link(blocks[4], nullptr);
    s->descriptors[1].thread_free.store(
        kelvra_core::make_tagged(reinterpret_cast<std::uint64_t>(blocks[4]), 1));
    EXPECT_EQ(kelvra_local::alloc_cold(heap_, 43), blocks[4]);
    EXPECT_EQ(s->descriptors[1].list_state, ListState::active);
    EXPECT_EQ(s->descriptors[5].list_state, ListState::full);
    EXPECT_EQ(s->descriptors[1].free, blocks[2]);
}

TEST_F(HandBuiltHeap, SweepKeepsThreeOwnedSegmentsAndReleasesEmptyOnesBeyond) {
    SegmentHeader* first = owned_segment();
    SegmentHeader* second = owned_segment();
    SegmentHeader* third = owned_segment();
    make_current(owned_segment());
    kelvra_local::push_page(heap_, first->descriptors[2], ListState::empty);
    kelvra_local::push_page(heap_, second->descriptors[2], ListState::empty);
    ASSERT_EQ(heap_.owned_count, 4u);

    kelvra_local::periodic_defragmentation_sweep(heap_);
    EXPECT_EQ(heap_.owned_count, 3u);
    EXPECT_EQ(heap_.owned, second);
    EXPECT_EQ(second->owner_prev, nullptr);
    EXPECT_EQ(first->owner.load(), nullptr);
    EXPECT_EQ(heap_.empty, &second->descriptors[2]);  // the released segment's page left the list
    EXPECT_EQ(second->descriptors[2].next, nullptr);

    // Three owned segments: the empty non-current ones are kept.
    kelvra_local::periodic_defragmentation_sweep(heap_);
    EXPECT_EQ(heap_.owned_count, 3u);
    EXPECT_EQ(third->owner.load(), &heap_);
}

TEST_F(HandBuiltHeap, SweepKeepsSegmentsWithLiveBlocksAndRetiresTheirEmptyPages) {
    SegmentHeader* s = owned_segment();
    owned_segment();
    owned_segment();
    make_current(owned_segment());
    kelvra_local::install_page(heap_, s->descriptors[1], 3);
    kelvra_local::install_page(heap_, s->descriptors[2], 3);  // head of active[3]
    void* live = kelvra_local::take_block(s->descriptors[1]);
    void* freed = kelvra_local::take_block(s->descriptors[2]);
    kelvra_core::store_link(freed, nullptr);
    s->descriptors[2].thread_free.store(
        kelvra_core::make_tagged(reinterpret_cast<std::uint64_t>(freed), 1));

    kelvra_local::periodic_defragmentation_sweep(heap_);
    EXPECT_EQ(heap_.owned_count, 3u);  // one of the two empty segments went; s holds a block
    EXPECT_EQ(s->owner.load(), &heap_);
    EXPECT_EQ(s->descriptors[2].list_state, ListState::empty);
    EXPECT_EQ(s->descriptors[1].list_state, ListState::active);
    EXPECT_EQ(s->live_pages, 1u << 1);
    (void)live;
}

}  // namespace
