/*
 * Drives the large-block path, the cache of freed mappings and the segment pools through their
 * public calls, and checks the bookkeeping left behind as well as the returned pointers. A block
 * goes from allocation to release into a size bucket of the thread's node, then back out to a
 * later request or to the system on a purge. Segments take a similar route through the clean and
 * abandoned pools. Unmapping is seen through a process-wide counter, so tests compare it with a
 * value read just before the step. The last tests damage metadata and expect the process to die.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dorvan/locality.hpp"
#include "kelvra_arena/arena.hpp"
#include "kelvra_core/options.hpp"
#include "kelvra_os/backend.hpp"

namespace {

using kelvra_arena::PoolSet;
using kelvra_arena::SegmentHeader;
using kelvra_core::page_size;
using kelvra_core::segment_size;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

std::uint64_t unmap_calls() { return kelvra_os::MAPPING_RECORDERS.unmap_calls.load(); }

// Each test works on a pool set of its own, so the process-wide pools stay out of it.
class Pools : public testing::Test {
protected:
    std::unique_ptr<PoolSet> pools_ = std::make_unique<PoolSet>();
    // The modulo keeps the node number inside the shard array, so the same value indexes both the
    // huge cache and the segment pools.
    std::size_t own_node() const { return dorvan::current_numa_node() % kelvra_arena::shard_count; }
    kelvra_arena::HugeBucket& bucket(std::size_t b) {
        return pools_->huge.nodes[own_node()].buckets[b];
    }
    void* allocate(std::size_t size, std::size_t align = 64) {
        return kelvra_arena::allocate_large_or_huge(size, align, false, *pools_);
    }
    bool release(void* p) { return kelvra_arena::deallocate_large_or_huge(p, nullptr, *pools_); }
};

// The block sits max(align, 64 KiB) past the header, which keeps it clear of page 0. The mapping
// adds 2 MiB on top because rounding its start up to a segment boundary can skip almost that much.
// For 100 KiB at alignment 64 this gives 100 + 64 + 2048 = 2212 KiB, with the block 64 KiB after
// the header.
TEST_F(Pools, LargeBlockGeometry) {
    struct Case {
        std::size_t size, align, offset_from_header;
    };
    std::vector<void*> blocks;  // held to the end, so that no case reuses another's mapping
    for (const auto& [size, align, offset] :
         {Case{100 * KiB, 64, 64 * KiB}, Case{100 * KiB, 128 * KiB, 128 * KiB},
          Case{1, 1 * MiB, 1 * MiB}, Case{9000, 16, 64 * KiB}}) {
        auto* p = static_cast<std::byte*>(allocate(size, align));
        ASSERT_NE(p, nullptr);
        SegmentHeader* h = kelvra_arena::large_header_of(p);
        const auto header = reinterpret_cast<std::uintptr_t>(h);
        EXPECT_EQ(header % segment_size, 0u);
        EXPECT_EQ(p, h->base() + offset);
        EXPECT_EQ(h->mapping_length(), size + std::max(align, page_size) + segment_size);
        EXPECT_EQ(h->requested_size(), size);
        EXPECT_GE(h->base(), h->raw_base);
        EXPECT_LT(h->base() - h->raw_base, static_cast<std::ptrdiff_t>(segment_size));
        // A large block belongs to no thread heap, so any thread may release it without an owner
        // to hand it back to.
        EXPECT_EQ(h->owner.load(), nullptr);
        // The free path recognises the block by the zero descriptor of its page.
        EXPECT_EQ(h->descriptors[kelvra_core::page_index_of(reinterpret_cast<std::uintptr_t>(p))]
                      .block_size,
                  0u);
        // Writing the full requested size would fault if the rounding had left the block's tail
        // outside the mapping.
        std::memset(p, 0xCD, size);
        blocks.push_back(p);
    }
    for (void* p : blocks) EXPECT_TRUE(release(p));
    pools_->huge.purge();
}

// Each refusal must come back as null instead of a wrapped or misplaced mapping. SIZE_MAX - 10 is
// the arithmetic trap: adding 64 KiB and 2 MiB wraps to 2162677, a length that looks quite
// ordinary.
TEST_F(Pools, RefusedLargeRequests) {
    for (const auto& [size, align] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 64},
             {100, 4 * MiB},
             {100, 3},
             {100, 0},
             {std::size_t{1} << 63, 64},
             {SIZE_MAX - 10, 64},
             // 2 MiB alignment would put the block on a boundary of its own, with no header.
             {100, 2 * MiB}}) {
        EXPECT_EQ(allocate(size, align), nullptr) << size << " @ " << align;
    }
}

// Bucket b takes lengths up to 16 KiB << b, both ends tested: 4 MiB is still bucket 8, one byte
// more is bucket 9. The lengths with 64 KiB + 2 MiB added are the mappings of 1 MiB and 3 MiB
// blocks, which later tests rely on. For buckets 8 to 10 the capacity times the upper bound is 256
// MiB, for example 64 * 4 MiB.
TEST(HugeBuckets, BucketsAndCapacities) {
    const std::pair<std::uint64_t, std::size_t> cases[] = {{1, 0},
                                                           {16 * KiB, 0},
                                                           {16 * KiB + 1, 1},
                                                           {32 * KiB, 1},
                                                           {1 * MiB + 64 * KiB + 2 * MiB, 8},
                                                           {4 * MiB, 8},
                                                           {4 * MiB + 1, 9},
                                                           {3 * MiB + 64 * KiB + 2 * MiB, 9},
                                                           {16 * MiB, 10}};
    for (const auto& [length, bucket] : cases)
        EXPECT_EQ(kelvra_arena::huge_bucket_of(length), bucket) << length;
    EXPECT_EQ(kelvra_arena::huge_bucket_capacity(0), 1024u);
    EXPECT_EQ(kelvra_arena::huge_bucket_capacity(8), 64u);
    EXPECT_EQ(kelvra_arena::huge_bucket_capacity(9), 32u);
    EXPECT_EQ(kelvra_arena::huge_bucket_capacity(10), 16u);
}

TEST_F(Pools, FreedMappingsAreCachedByBucketAndReused) {
    // The bucket follows the mapping length, not the request: 1 MiB maps 3 MiB + 64 KiB (bucket 8)
    // and 3 MiB maps 5 MiB + 64 KiB (bucket 9).
    void* one = allocate(1 * MiB);
    void* three = allocate(3 * MiB);
    ASSERT_TRUE(release(one));
    ASSERT_TRUE(release(three));
    EXPECT_EQ(bucket(8).approximate_count(), 1u);
    EXPECT_EQ(bucket(9).approximate_count(), 1u);
    auto& node = pools_->huge.nodes[own_node()];
    EXPECT_EQ(node.cached_count.load(), 2u);
    // The byte counter adds up whole mappings, including the alignment slack and the header page.
    EXPECT_EQ(node.cached_bytes.load(), (3 * MiB + 64 * KiB) + (5 * MiB + 64 * KiB));

    // The same size comes back from the cache, with its header rewritten for the new size.
    void* again = allocate(1 * MiB - 100);
    EXPECT_EQ(again, one);
    EXPECT_EQ(kelvra_arena::large_header_of(again)->requested_size(), 1 * MiB - 100);
    EXPECT_EQ(bucket(8).approximate_count(), 0u);
    // A request of bucket 8 with its own bucket empty takes a mapping of a larger bucket.
    EXPECT_EQ(allocate(512 * KiB), three);
    // Both mappings have left the cache, so the counters must fall by the full mapping lengths
    // even though the new requests are smaller.
    EXPECT_EQ(node.cached_count.load(), 0u);
    EXPECT_EQ(node.cached_bytes.load(), 0u);
    release(again);
    pools_->huge.purge();
}

// The mapping is 22 MiB + 64 KiB, longer than bucket 10 takes, so release goes straight to the
// system and the cache count stays at zero.
TEST_F(Pools, BlocksAbove16MiBAreUnmappedAtOnce) {
    void* p = allocate(20 * MiB);
    ASSERT_NE(p, nullptr);
    const auto before = unmap_calls();
    EXPECT_TRUE(release(p));
    EXPECT_EQ(unmap_calls(), before + 1);
    EXPECT_EQ(pools_->huge.nodes[own_node()].cached_count.load(), 0u);
}

TEST_F(Pools, FullBucketUnmapsInsteadOfCaching) {
    std::vector<void*> blocks;
    // All 17 blocks are live before the first release; otherwise a later allocation would reuse a
    // cached mapping and the bucket would never overflow. Each maps 12 MiB + 64 KiB, which falls
    // in bucket 10 with its capacity of 16.
    for (int k = 0; k < 17; ++k) blocks.push_back(allocate(10 * MiB));
    const auto before = unmap_calls();
    for (void* p : blocks) EXPECT_TRUE(release(p));
    EXPECT_EQ(bucket(10).approximate_count(), 16u);
    EXPECT_EQ(unmap_calls(), before + 1);
    pools_->huge.purge();
    EXPECT_EQ(bucket(10).approximate_count(), 0u);
    EXPECT_EQ(pools_->huge.nodes[own_node()].cached_bytes.load(), 0u);
    // One unmapping came from the overflow and 16 from the purge.
    EXPECT_EQ(unmap_calls(), before + 17);
}

// Length varies within a bucket: 1 MiB blocks map 3136 KiB and 1536 KiB blocks map 3648 KiB, both
// in bucket 8. A hit in the right bucket may therefore still be too short and has to be passed
// over.
TEST_F(Pools, ShorterCachedMappingsAreSkippedAndStayInPlace) {
    void* short_a = allocate(1 * MiB);
    void* short_b = allocate(1 * MiB);
    void* long_c = allocate(1536 * KiB);
    release(long_c);
    release(short_a);
    release(short_b);  // bucket 8 now pops b, a, c
    EXPECT_EQ(bucket(8).approximate_count(), 3u);

    EXPECT_EQ(allocate(1536 * KiB), long_c);  // first fit past the two shorter ones
    EXPECT_EQ(bucket(8).approximate_count(), 2u);
    void* fresh = allocate(1536 * KiB);  // nothing fits: a new mapping, the cache untouched
    EXPECT_NE(fresh, short_a);
    EXPECT_NE(fresh, short_b);
    // Popping the bucket directly shows that the two searches left the skipped mappings in their
    // old order, b before a.
    EXPECT_EQ(bucket(8).pop(), kelvra_arena::large_header_of(short_b));
    EXPECT_EQ(bucket(8).pop(), kelvra_arena::large_header_of(short_a));
    EXPECT_EQ(bucket(8).pop(), nullptr);
    release(fresh);
    pools_->huge.purge();
}

// Segments for the pool tests: real 4 MiB mappings made into segments.
SegmentHeader* map_segment(std::uint32_t node) {
    // Twice the segment size guarantees a whole aligned 2 MiB range wherever the mapping starts.
    auto* raw = static_cast<std::byte*>(
        kelvra_os::MemoryBackendWrapper::allocate(kelvra_core::segment_mapping_size));
    return kelvra_core::initialize_allocated_segment(raw, node)->segment;
}

class SegmentPools : public Pools {
protected:
    // Runs after failed assertions too, while the pools still exist. The retention limit is
    // process-wide, so a lowered value would leak into later tests, and segments left in either
    // pool are unmapped here.
    void TearDown() override {
        kelvra_core::MAX_RETAINED_SEGMENTS.store(kelvra_core::retained_segments_limit);
        for (auto* pool : {&pools_->clean, &pools_->abandoned}) {
            while (SegmentHeader* s = pool->pop()) kelvra_arena::unmap_segment(*s);
        }
    }
};

TEST_F(SegmentPools, ReleasedSegmentsAreRetainedUpToTheLimit) {
    kelvra_core::MAX_RETAINED_SEGMENTS.store(1);
    SegmentHeader* first = map_segment(own_node());
    SegmentHeader* second = map_segment(own_node());
    const auto before = unmap_calls();
    // With a limit of 1 the first segment fills its shard and the second is unmapped. Both carry
    // this thread's node, which decides the shard that is checked below.
    kelvra_arena::deallocate_segment(first, *pools_);
    kelvra_arena::deallocate_segment(second, *pools_);
    EXPECT_EQ(pools_->clean.shards[own_node()].approximate_count(), 1u);
    EXPECT_EQ(unmap_calls(), before + 1);

    kelvra_core::MAX_RETAINED_SEGMENTS.store(0);
    kelvra_arena::deallocate_segment(map_segment(own_node()), *pools_);
    EXPECT_EQ(unmap_calls(), before + 2);
}

TEST_F(SegmentPools, CleanSegmentsAreResetAbandonedOnesKeptAsTheyAre) {
    SegmentHeader* clean = map_segment(3);
    SegmentHeader* abandoned = map_segment(3);
    // Leaves traces of use that the reset has to wipe; 0x30 marks pages 4 and 5 as live.
    clean->descriptors[4].block_size = 64;
    clean->live_pages = 0x30;
    abandoned->descriptors[1].block_size = 128;
    abandoned->descriptors[1].used = 5;
    pools_->clean.push(3, clean);
    pools_->abandoned.push(3, abandoned);

    // The clean pool is tried before the abandoned one, and with both empty the call reports null
    // and maps nothing itself.
    SegmentHeader* first = kelvra_arena::allocate_segment_from_pools(*pools_);
    EXPECT_EQ(first, clean);
    EXPECT_EQ(first->descriptors[4].block_size, 0u);
    EXPECT_EQ(first->live_pages, 0u);
    // The node and the mapping start survive the reset: they describe where the memory lies, and
    // unmapping needs the latter.
    EXPECT_EQ(first->node, 3u);
    EXPECT_NE(first->raw_base, nullptr);
    SegmentHeader* second = kelvra_arena::allocate_segment_from_pools(*pools_);
    EXPECT_EQ(second, abandoned);
    EXPECT_EQ(second->descriptors[1].used, 5u);
    EXPECT_EQ(kelvra_arena::allocate_segment_from_pools(*pools_), nullptr);
    kelvra_arena::unmap_segment(*first);
    kelvra_arena::unmap_segment(*second);
}

TEST_F(SegmentPools, PopScansOtherShardsAndRefreshesTheNodeEvery32ndMiss) {
    // Start the counter from a refresh so that the count below is exact.
    while (kelvra_arena::segment_pool_miss_count() != 0) pools_->clean.pop();
    for (std::uint32_t miss = 1; miss <= 31; ++miss) {
        EXPECT_EQ(pools_->clean.pop(), nullptr);
        EXPECT_EQ(kelvra_arena::segment_pool_miss_count(), miss);
    }
    EXPECT_EQ(pools_->clean.pop(), nullptr);
    EXPECT_EQ(kelvra_arena::segment_pool_miss_count(), 0u);  // the 32nd miss re-read the node

    // Filed seven shards away from the thread's own, so a pop that looked only at its own shard
    // would return null.
    SegmentHeader* elsewhere = map_segment(static_cast<std::uint32_t>(own_node() + 7));
    pools_->clean.push(own_node() + 7, elsewhere);
    EXPECT_EQ(pools_->clean.pop(), elsewhere);
    kelvra_arena::unmap_segment(*elsewhere);
}

// --- Corrupted metadata ends the process -----------------------------------------------------

TEST_F(Pools, CorruptLargeHeadersEndTheProcess) {
    // In this style each death statement runs in a freshly started child that repeats the test up
    // to that point. The damage stays in the child, and the parent's block remains intact for the
    // release at the end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto* p = static_cast<std::byte*>(allocate(100 * KiB));
    SegmentHeader* h = kelvra_arena::large_header_of(p);
    auto with_header = [&](SegmentHeader* fake) {
        // The 8 bytes just before a large block hold the pointer to its header, which the free
        // path follows.
        std::memcpy(p - 8, &fake, 8);
        release(p);
    };
    EXPECT_DEATH(with_header(nullptr), "");
    // An address 4096 bytes into the segment is not 2 MiB aligned, so it cannot be a header.
    EXPECT_DEATH(with_header(reinterpret_cast<SegmentHeader*>(h->base() + 4096)), "");
    EXPECT_DEATH(
        {
            h->raw_base = nullptr;
            release(p);
        },
        "");
    // Moving the start down by a segment puts the header at least 2 MiB past it, more than
    // rounding up can ever skip.
    EXPECT_DEATH(
        {
            h->raw_base -= segment_size;
            release(p);
        },
        "");
    // A header that says "plain segment" for a block that is not a live large block.
    EXPECT_DEATH(
        {
            h->descriptors[0].block_size = 0;
            release(p);
        },
        "");
    release(p);
    pools_->huge.purge();
}

TEST_F(Pools, PushingAnAddressBeyond48BitsEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 2^48 is the lowest address that does not fit a tagged word: its low 48 bits are zero, so it
    // would read back as null with a changed tag.
    EXPECT_DEATH(pools_->clean.push(0, reinterpret_cast<SegmentHeader*>(std::uintptr_t{1} << 48)),
                 "");
}

}  // namespace
