#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "kelvra_decay/decay.hpp"
#include "kelvra_decay/options.hpp"
#include "kelvra_os/backend.hpp"
#include "test_support.hpp"

namespace {

using kelvra_core::ListState;
using kelvra_local::CACHED_SLOT_PTR;
using kelvra_test::on_fresh_thread;
using kelvra_test::page_of;

constexpr std::size_t big_class_block = 8192;  // class 43: 8 blocks per page

TEST(ThreadHeap, FirstAllocationAttachesTheHeapAndReadsTheOptions) {
    kelvra_decay::decay_step();  // no pooled segment: the first refill maps a fresh one
    on_fresh_thread([] {
        EXPECT_EQ(CACHED_SLOT_PTR, nullptr);
        void* p = kelvra_local::allocate(1, 64);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(kelvra_decay::options_initialised());
        kelvra_local::ThreadAllocator* heap = CACHED_SLOT_PTR;
        ASSERT_NE(heap, nullptr);
        EXPECT_EQ(heap->owned_count, 1u);
        ASSERT_NE(heap->current, nullptr);
        EXPECT_EQ(kelvra_core::segment_of(p), heap->current);
        EXPECT_EQ(heap->current->owner.load(), heap);
        EXPECT_EQ(heap->next_fresh_page, 2u);
        // Size 1 at alignment 64 takes class 3 (64-byte blocks), carved from page 1.
        auto& page = page_of(p);
        EXPECT_EQ(page.page_index, 1u);
        EXPECT_EQ(page.block_size, 64u);
        EXPECT_EQ(heap->active[3], &page);
        EXPECT_EQ(page.used, 1u);
        EXPECT_EQ(heap->current->live_pages, 1u << 1);
        EXPECT_EQ(reinterpret_cast<std::byte*>(p), heap->current->page_start(1));
        kelvra_local::deallocate(p);
    });
}

TEST(ThreadHeap, BlocksAreDistinctAlignedAndReusedAfterFree) {
    on_fresh_thread([] {
        for (std::size_t align : {16u, 64u, 256u, 4096u}) {
            std::vector<void*> blocks;
            for (std::size_t size = 0; size <= 9000; size += 37) {
                void* p = kelvra_local::allocate(size, align);
                ASSERT_NE(p, nullptr);
                ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u);
                std::memset(p, static_cast<int>(size), size);
                blocks.push_back(p);
            }
            auto sorted = blocks;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
            for (std::size_t k = 0; k < blocks.size(); ++k) {
                const auto* bytes = static_cast<unsigned char*>(blocks[k]);
                const std::size_t size = k * 37;
                ASSERT_TRUE(size == 0 ||
                            (bytes[0] == (size & 0xFF) && bytes[size - 1] == (size & 0xFF)));
            }
            for (void* p : blocks) kelvra_local::deallocate(p);
        }
        // The last freed block of a class is the next one handed out.
        void* p = kelvra_local::allocate(100, 16);
        kelvra_local::deallocate(p);
        EXPECT_EQ(kelvra_local::allocate(100, 16), p);
        kelvra_local::deallocate(p);
    });
}

TEST(ThreadHeap, RemoteFreesComeBackInBulk) {
    on_fresh_thread([] {
        std::vector<void*> blocks;
        for (int k = 0; k < 1024; ++k)
            blocks.push_back(kelvra_local::allocate(64, 64));  // one whole page
        auto& page = page_of(blocks[0]);
        ASSERT_EQ(&page_of(blocks[1023]), &page);
        ASSERT_EQ(page.used, 1024u);

        std::thread([&] {
            for (int k : {100, 200, 300}) kelvra_local::deallocate(blocks[k]);
        }).join();
        EXPECT_EQ(kelvra_core::tagged_count(page.thread_free.load()), 3u);
        EXPECT_EQ(page.used, 1024u);  // nothing is taken back until the owner needs it

        // The page has no free block and no bump room: the fast path takes the three back.
        const auto reclaimed_before = CACHED_SLOT_PTR->statistics.reclaimed_blocks;
        void* again = kelvra_local::allocate(64, 64);
        EXPECT_EQ(again, blocks[300]);
        EXPECT_EQ(page.used, 1024u - 3 + 1);
        EXPECT_EQ(page.thread_free.load(), 0u);
        EXPECT_EQ(CACHED_SLOT_PTR->statistics.reclaimed_blocks, reclaimed_before + 3);
        EXPECT_EQ(kelvra_local::allocate(64, 64), blocks[200]);
        EXPECT_EQ(kelvra_local::allocate(64, 64), blocks[100]);
        for (void* p : blocks) kelvra_local::deallocate(p);
    });
}

TEST(ThreadHeap, LastBlockOfAPageInTheCurrentSegmentKeepsItActiveAndLive) {
    on_fresh_thread([] {
        void* p = kelvra_local::allocate(200, 16);
        auto& page = page_of(p);
        kelvra_local::deallocate(p);
        EXPECT_EQ(page.used, 0u);
        EXPECT_EQ(page.list_state, ListState::active);
        EXPECT_EQ(CACHED_SLOT_PTR->current->live_pages & (1u << page.page_index),
                  1u << page.page_index);
    });
}

// Fills one whole segment with 8 KiB blocks (31 pages of 8) and starts a second one, so that the
// first is no longer current. Returns the first segment's blocks, page by page.
std::vector<void*> fill_first_segment() {
    std::vector<void*> blocks;
    for (int k = 0; k < 31 * 8; ++k) blocks.push_back(kelvra_local::allocate(big_class_block, 64));
    return blocks;
}

TEST(ThreadHeap, FullPageEmptiedOutsideTheCurrentSegmentGoesToTheEmptyList) {
    on_fresh_thread([] {
        void* tiny = kelvra_local::allocate(16, 16);  // the only active page of class 0
        const auto blocks = fill_first_segment();
        auto* first = kelvra_core::segment_of(blocks[0]);
        void* next_segment_block = kelvra_local::allocate(big_class_block, 64);
        kelvra_local::ThreadAllocator& heap = *CACHED_SLOT_PTR;
        ASSERT_NE(heap.current, first);
        EXPECT_EQ(heap.owned_count, 2u);

        // Page 2 of the first segment is full; seven of its blocks are freed by another thread
        // and taken back by a sweep, which leaves the page on the full list with one block.
        auto& page = page_of(blocks[8]);
        ASSERT_EQ(page.list_state, ListState::full);
        std::thread([&] {
            for (int k = 9; k < 16; ++k) kelvra_local::deallocate(blocks[k]);
        }).join();
        kelvra_local::idle_sweep();
        EXPECT_EQ(page.used, 1u);
        EXPECT_EQ(page.list_state, ListState::full);
        kelvra_local::deallocate(blocks[8]);
        EXPECT_EQ(page.list_state, ListState::empty);
        EXPECT_EQ(heap.empty, &page);
        EXPECT_EQ(first->live_pages & (1u << page.page_index), 0u);

        // A class's only active page stays even when it empties outside the current segment.
        auto& tiny_page = page_of(tiny);
        kelvra_local::deallocate(tiny);
        EXPECT_EQ(tiny_page.list_state, ListState::active);
        EXPECT_EQ(heap.active[0], &tiny_page);

        // The next refill of any class takes the empty page.
        void* reused = kelvra_local::allocate(3000, 16);
        EXPECT_EQ(&page_of(reused), &page);
        EXPECT_EQ(page.block_size, 3072u);
        kelvra_local::deallocate(reused);
        for (std::size_t k = 0; k < blocks.size(); ++k) {
            if (k < 8 || k >= 16) kelvra_local::deallocate(blocks[k]);
        }
        kelvra_local::deallocate(next_segment_block);
    });
}

TEST(ThreadHeap, BusyHeapServesSmallRequestsFromTheLargePath) {
    on_fresh_thread([] {
        kelvra_local::deallocate(kelvra_local::allocate(64, 64));
        CACHED_SLOT_PTR->busy = true;
        void* p = kelvra_local::allocate(64, 64);
        CACHED_SLOT_PTR->busy = false;
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(kelvra_test::is_large(p));
        EXPECT_EQ(kelvra_arena::large_header_of(p)->requested_size(), 64u);
        std::memset(p, 1, 64);
        kelvra_local::deallocate(p, 64, 64);  // a small size, freed through the large path
    });
}

TEST(ThreadHeap, RequestsAfterTheHeapIsDestroyedTakeTheLargePath) {
    struct LateUser {
        void* early = nullptr;
        bool late_was_large = false;
        bool* done;
        ~LateUser() {
            // Runs after the heap's own thread-exit destructor (registered later, runs first).
            void* late = kelvra_local::allocate(64, 64);
            late_was_large = late != nullptr && kelvra_test::is_large(late);
            kelvra_local::deallocate(late);
            kelvra_local::deallocate(early);  // its segment is abandoned now: a remote free
            *done = late_was_large && CACHED_SLOT_PTR == nullptr;
        }
    };
    bool done = false;
    on_fresh_thread([&] {
        thread_local LateUser user;
        user.done = &done;
        user.early = kelvra_local::allocate(64, 64);
    });
    EXPECT_TRUE(done);
}

TEST(ThreadHeap, SegmentWithLiveBlocksIsAbandonedAtExitAndAdoptedLater) {
    kelvra_decay::decay_step();  // empty clean pools: the next acquisition must adopt
    std::vector<void*> blocks;
    on_fresh_thread([&] {
        for (int k = 0; k < 10; ++k) blocks.push_back(kelvra_local::allocate(300, 64));
    });
    auto* segment = kelvra_core::segment_of(blocks[0]);
    EXPECT_EQ(segment->owner.load(), nullptr);
    EXPECT_EQ(segment->is_current, 0);

    // A remote free into the abandoned segment waits on the page's remote list.
    kelvra_local::deallocate(blocks[9]);
    EXPECT_EQ(kelvra_core::tagged_count(page_of(blocks[0]).thread_free.load()), 1u);
    EXPECT_EQ(page_of(blocks[0]).used, 10u);

    on_fresh_thread([&] {
        // Drain whatever else sits in the clean pool, then allocate: the abandoned segment is
        // the only one left to take.
        while (auto* clean = kelvra_arena::WRAPPER_BACKEND_POOLS.clean.pop())
            kelvra_arena::unmap_segment(*clean);
        std::vector<kelvra_core::SegmentHeader*> others;
        void* p = nullptr;
        for (;;) {
            p = kelvra_local::allocate(300, 64);
            if (kelvra_core::segment_of(p) == segment) break;
            ASSERT_EQ(CACHED_SLOT_PTR->statistics.adopted_segments, others.size() + 1);
            others.push_back(kelvra_core::segment_of(p));
        }
        kelvra_local::ThreadAllocator& heap = *CACHED_SLOT_PTR;
        EXPECT_EQ(segment->owner.load(), &heap);
        EXPECT_EQ(heap.current, segment);
        EXPECT_EQ(heap.next_fresh_page, 32u);
        // Page 1 was relinked by its contents, its remote free taken back; the first page free
        // for any class (page 2) was installed for the request.
        auto& adopted = page_of(blocks[0]);
        EXPECT_EQ(adopted.used, 9u);
        EXPECT_EQ(adopted.free, blocks[9]);
        EXPECT_EQ(adopted.list_state, ListState::active);
        EXPECT_EQ(page_of(p).page_index, 2u);
        EXPECT_EQ(heap.active[adopted.size_class], &page_of(p));
        EXPECT_EQ(adopted.prev, &page_of(p));
        for (int k = 0; k < 9; ++k) kelvra_local::deallocate(blocks[k]);
        kelvra_local::deallocate(p);
    });
}

TEST(ThreadHeap, SegmentsWithEncodedFreeListsAreSetAsideAndHandedBack) {
    kelvra_decay::decay_step();  // empty clean pools
    auto* raw = static_cast<std::byte*>(
        kelvra_os::MemoryBackendWrapper::allocate(kelvra_core::segment_mapping_size));
    kelvra_core::SegmentHeader* encoded =
        kelvra_core::initialize_allocated_segment(raw, 0)->segment;
    encoded->encoded_free_lists = 1;
    encoded->descriptors[1].block_size = 64;
    encoded->descriptors[1].used = 1;
    encoded->live_pages = 1u << 1;
    auto& abandoned = kelvra_arena::WRAPPER_BACKEND_POOLS.abandoned;
    abandoned.push(0, encoded);

    on_fresh_thread([&] {
        void* p = kelvra_local::allocate(64, 64);
        EXPECT_NE(kelvra_core::segment_of(p), encoded);
        kelvra_local::deallocate(p);
    });
    // Back in the abandoned pool, untouched; nothing else waits there after the decay pass.
    kelvra_core::SegmentHeader* found = nullptr;
    std::vector<kelvra_core::SegmentHeader*> others;
    while (auto* s = abandoned.pop()) {
        if (s == encoded) {
            found = s;
        } else {
            others.push_back(s);
        }
    }
    for (auto* s : others) abandoned.push(s->node, s);
    EXPECT_EQ(found, encoded);
    EXPECT_EQ(encoded->owner.load(), nullptr);
    EXPECT_EQ(encoded->descriptors[1].used, 1u);
    kelvra_arena::unmap_segment(*encoded);
}

// --- Misuse and corruption end the process ---------------------------------------------------

TEST(ThreadHeapDeath, DoubleFreeByTheOwnerEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(on_fresh_thread([] {
                     void* keep = kelvra_local::allocate(64, 64);
                     void* p = kelvra_local::allocate(64, 64);
                     kelvra_local::deallocate(p);
                     kelvra_local::deallocate(p);
                     kelvra_local::deallocate(keep);
                 }),
                 "");
}

TEST(ThreadHeapDeath, DoubleFreeByAnotherThreadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(on_fresh_thread([] {
                     void* keep = kelvra_local::allocate(64, 64);
                     void* p = kelvra_local::allocate(64, 64);
                     std::thread([&] {
                         kelvra_local::deallocate(p);
                         kelvra_local::deallocate(p);
                     }).join();
                     kelvra_local::deallocate(keep);
                 }),
                 "");
}

TEST(ThreadHeapDeath, FreeIntoAPageWithNothingHandedOutEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(on_fresh_thread([] {
                     void* p = kelvra_local::allocate(64, 64);
                     void* neighbour = static_cast<std::byte*>(p) + 65536;  // page 2: never used
                     page_of(neighbour).block_size = 64;
                     kelvra_local::deallocate(neighbour);
                 }),
                 "");
}

TEST(ThreadHeapDeath, CorruptedLocalFreeListEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(on_fresh_thread([] {
                     void* p = kelvra_local::allocate(64, 64);
                     void* q = kelvra_local::allocate(64, 64);
                     kelvra_local::deallocate(p);
                     kelvra_core::store_link(p,
                                             static_cast<std::byte*>(q) + 8);  // a misaligned link
                     kelvra_local::allocate(64, 64);
                     kelvra_local::allocate(64, 64);
                 }),
                 "");
}

TEST(ThreadHeapDeath, RemotePushOfAnAddressBeyond48BitsEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kelvra_core::Page page;
    EXPECT_DEATH(
        kelvra_local::thread_free_cold(reinterpret_cast<void*>(std::uintptr_t{1} << 48), page), "");
}

}  // namespace
