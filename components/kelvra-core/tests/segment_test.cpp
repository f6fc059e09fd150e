/*
 * Builds segments in memory mapped by the test and checks how a header is placed and how frees
 * from other threads are taken back. MappedRegion supplies the aligned memory; RemoteFrees adds a
 * segment whose page 1 looks partly handed out, and its tests put a list on thread_free before
 * calling reclaim(). A consistent list must lower used and join the local list, and it may clear
 * the page's live bit. An inconsistent one must end the process, so those cases are death tests.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "kelvra_core/segment.hpp"
#include "kelvra_core/tagged.hpp"

namespace {

using kelvra_core::Page;
using kelvra_core::SegmentHeader;
using kelvra_core::page_size;
using kelvra_core::segment_size;

// An 8 MiB reservation in which a 4 MiB "mapping" can start at any chosen offset.
class MappedRegion : public testing::Test {
protected:
    void SetUp() override {
        // Rounding up skips less than 2 MiB of the 8 MiB, so more than 6 MiB remain after
        // aligned_, enough for a 4 MiB mapping that starts some pages later.
        region_ = mmap(nullptr, 4 * segment_size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(region_, MAP_FAILED);
        aligned_ = reinterpret_cast<std::byte*>(
            (reinterpret_cast<std::uintptr_t>(region_) + segment_size - 1) & ~(segment_size - 1));
    }
    void TearDown() override { munmap(region_, 4 * segment_size); }

    void* region_ = nullptr;
    std::byte* aligned_ = nullptr;  // a 2 MiB boundary with at least 4 MiB after it
};

TEST_F(MappedRegion, AlignedBaseHasNoLeadingSlack) {
    const auto placement = kelvra_core::initialize_allocated_segment(aligned_, 3);
    ASSERT_TRUE(placement.has_value());
    EXPECT_EQ(reinterpret_cast<std::byte*>(placement->segment), aligned_);
    EXPECT_EQ(placement->leading_end, aligned_);
    EXPECT_EQ(placement->trailing_start, aligned_ + segment_size);
    EXPECT_EQ(placement->mapping_end, aligned_ + 2 * segment_size);  // the whole upper 2 MiB
}

TEST_F(MappedRegion, UnalignedBaseRoundsUpAndWritesAFreshHeader) {
    // The base is 320 KiB past a boundary, so the segment starts at aligned_ + 2 MiB. The 4 MiB
    // mapping splits into 27 leading pages, the 32 pages of the segment and 5 trailing pages.
    std::byte* raw = aligned_ + 5 * page_size;  // not 2 MiB aligned
    // Dirty the header area first: initialisation must not rely on zeroed memory.
    const auto expected_segment = reinterpret_cast<std::byte*>(
        (reinterpret_cast<std::uintptr_t>(raw) + segment_size - 1) & ~(segment_size - 1));
    std::memset(expected_segment, 0x5A, sizeof(SegmentHeader));

    const auto placement = kelvra_core::initialize_allocated_segment(raw, 17);
    ASSERT_TRUE(placement.has_value());
    SegmentHeader& s = *placement->segment;
    EXPECT_EQ(s.base(), expected_segment);
    EXPECT_EQ(placement->leading_end, expected_segment);
    EXPECT_EQ(placement->mapping_end, raw + 2 * segment_size);
    EXPECT_EQ(s.raw_base, raw);
    EXPECT_EQ(s.node, 17u);
    EXPECT_EQ(s.owner.load(), nullptr);
    EXPECT_EQ(s.pool_next.load(), 0u);
    EXPECT_EQ(s.live_pages, 0u);
    EXPECT_EQ(s.linked_pages, 0u);
    EXPECT_EQ(s.is_current, 0);
    EXPECT_EQ(s.encoded_free_lists, 0);
    for (std::size_t i = 0; i < kelvra_core::pages_per_segment; ++i) {
        const Page& d = s.descriptors[i];
        EXPECT_EQ(d.page_index, i);
        EXPECT_TRUE(d.free == nullptr && d.thread_free.load() == 0 && d.block_size == 0 &&
                    d.used == 0 && d.bump == 0 && d.next == nullptr && d.prev == nullptr &&
                    d.size_class == 0 && d.list_state == kelvra_core::ListState::none);
        EXPECT_EQ(s.free_list_keys[i], (reinterpret_cast<std::uint64_t>(s.page_start(i))) ^
                                           kelvra_core::free_list_key_mask);
    }
}

TEST(InitializeAllocatedSegment, BaseThatCannotRoundUpIsRefused) {
    // Adding segment_size - 1 to this base gives UINT64_MAX + 1, which wraps to 0; it is the
    // lowest base for which that happens.
    EXPECT_FALSE(kelvra_core::initialize_allocated_segment(
                     reinterpret_cast<std::byte*>(UINT64_MAX - segment_size + 2), 0)
                     .has_value());
}

// A segment with page 1 of 64-byte blocks, `used` of them handed out (blocks 0..used-1).
class RemoteFrees : public MappedRegion {
protected:
    void SetUp() override {
        MappedRegion::SetUp();
        segment_ = kelvra_core::initialize_allocated_segment(aligned_, 0)->segment;
        page_ = &segment_->descriptors[1];
        page_->block_size = 64;
        page_->size_class = 3;
        page_->used = 10;
        page_->bump = 10;
        segment_->live_pages = 1u << 1;
    }
    void* block(std::size_t k) { return segment_->page_start(1) + k * 64; }

    // Pushes blocks as remote frees would, with an explicit count word.
    void push_list(const std::vector<std::size_t>& blocks, std::uint64_t count) {
        // Each block links to the one pushed before it, so the last one becomes the head: {2, 5,
        // 7} gives 7, 5, 2. The count is passed separately so that a test can make it disagree
        // with the list.
        void* next = nullptr;
        for (std::size_t k : blocks) {
            kelvra_core::store_link(block(k), next);
            next = block(k);
        }
        page_->thread_free.store(
            kelvra_core::make_tagged(reinterpret_cast<std::uint64_t>(next), count));
    }
    std::uint64_t reclaim() {
        // The false matches encoded_free_lists being 0 in a new segment: push_list writes plain
        // links.
        return kelvra_core::reclaim_thread_free_dynamic_for_segment(*page_, false, *segment_, 1);
    }

    SegmentHeader* segment_ = nullptr;
    Page* page_ = nullptr;
};

TEST_F(RemoteFrees, TakesBackExactlyTheCountAndSplicesOntoTheLocalList) {
    page_->free = block(9);
    kelvra_core::store_link(block(9), nullptr);
    push_list({2, 5, 7}, 3);
    EXPECT_EQ(reclaim(), 3u);
    EXPECT_EQ(page_->used, 7u);
    EXPECT_EQ(page_->thread_free.load(), 0u);
    std::vector<void*> order;
    for (void* b = page_->free; b != nullptr; b = kelvra_core::load_link(b)) order.push_back(b);
    EXPECT_EQ(order, (std::vector<void*>{block(7), block(5), block(2), block(9)}));
    EXPECT_EQ(segment_->live_pages, 1u << 1);
    EXPECT_EQ(reclaim(), 0u);  // nothing left
}

TEST_F(RemoteFrees, EmptiedPageLeavesTheLiveBitmapUnlessCurrent) {
    page_->used = 2;
    push_list({0, 1}, 2);
    EXPECT_EQ(reclaim(), 2u);
    EXPECT_EQ(segment_->live_pages, 0u);

    // With is_current set, the page drops from 1 used block to 0 and still keeps its bit.
    segment_->is_current = 1;
    segment_->live_pages = 1u << 1;
    page_->used = 1;
    push_list({3}, 1);
    EXPECT_EQ(reclaim(), 1u);
    EXPECT_EQ(segment_->live_pages, 1u << 1);

    // is_current is still 1, yet clean_live_pages clears bits 1 and 4: it does not make the
    // exception that reclaiming makes.
    segment_->live_pages = (1u << 1) | (1u << 4) | 1u;
    kelvra_core::clean_live_pages(*segment_);
    EXPECT_EQ(segment_->live_pages, 1u);  // page 0 is left alone; pages with used 0 are cleared
}

struct CorruptList {
    const char* name;
    std::vector<std::size_t> blocks;
    std::uint64_t count;
};

class CorruptRemoteList : public RemoteFrees, public testing::WithParamInterface<CorruptList> {};

TEST_P(CorruptRemoteList, EndsTheProcess) {
    // The threadsafe style runs the test binary again for the death statement, so reclaim() ends
    // only that child and this process goes on to TearDown.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    push_list(GetParam().blocks, GetParam().count);
    EXPECT_DEATH(reclaim(), "");
}

// Page 1 has 10 used blocks, so a count of 11 cannot be right whatever the list holds. In the last
// case block 1024 is the head, as push_list makes the last listed block the head.
INSTANTIATE_TEST_SUITE_P(Cases, CorruptRemoteList,
                         testing::Values(CorruptList{"OneLongerThanCount", {1, 2, 3}, 2},
                                         CorruptList{"OneShorterThanCount", {1, 2}, 3},
                                         CorruptList{"CountAboveUsed", {1}, 11},
                                         CorruptList{"ZeroCount", {1}, 0},
                                         // Block 1024 lies past the page end.
                                         CorruptList{"LinkOutsideThePage", {1, 1024}, 2}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RemoteFrees, MisalignedHeadEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Eight bytes past block 1 is inside the page but not on a 64-byte block start; the count of 1
    // is plausible, so only the position is wrong.
    page_->thread_free.store(
        kelvra_core::make_tagged(reinterpret_cast<std::uint64_t>(block(1)) + 8, 1));
    EXPECT_DEATH(reclaim(), "");
}

}  // namespace
