#include <gtest/gtest.h>

#include <memory>

#include "dorvan/locality.hpp"
#include "kelvra_arena/arena.hpp"
#include "kelvra_core/tagged.hpp"
#include "kelvra_decay/decay.hpp"
#include "kelvra_os/backend.hpp"

namespace {

using kelvra_arena::PoolSet;
using kelvra_arena::SegmentHeader;

std::uint64_t unmap_calls() { return kelvra_os::MAPPING_RECORDERS.unmap_calls.load(); }

// An abandoned segment as an exited heap leaves it: page 1 holds 64-byte blocks, `used` of them
// handed out, and `remote` of those already freed by other threads onto `thread_free`.
SegmentHeader* abandoned_segment(std::uint64_t used, std::uint64_t remote) {
    auto* raw = static_cast<std::byte*>(
        kelvra_os::MemoryBackendWrapper::allocate(kelvra_core::segment_mapping_size));
    SegmentHeader* s =
        kelvra_core::initialize_allocated_segment(raw, dorvan::current_numa_node())->segment;
    kelvra_core::Page& page = s->descriptors[1];
    page.block_size = 64;
    page.size_class = 3;
    page.used = used;
    page.bump = used;
    page.list_state = kelvra_core::ListState::active;
    s->live_pages = 1u << 1;
    void* head = nullptr;
    for (std::uint64_t k = 0; k < remote; ++k) {
        void* block = s->page_start(1) + k * 64;
        kelvra_core::store_link(block, head);
        head = block;
    }
    page.thread_free.store(kelvra_core::make_tagged(reinterpret_cast<std::uint64_t>(head), remote));
    return s;
}

class DecayPass : public testing::Test {
protected:
    std::unique_ptr<PoolSet> pools_ = std::make_unique<PoolSet>();
    std::size_t own() const { return dorvan::current_numa_node() % kelvra_arena::shard_count; }
    std::uint64_t count(kelvra_arena::GlobalSegmentPool& pool) {
        std::uint64_t total = 0;
        for (auto& shard : pool.shards) total += shard.approximate_count();
        return total;
    }
};

TEST_F(DecayPass, EmptiedAbandonedSegmentIsUnmappedAndLiveOneStays) {
    SegmentHeader* emptied = abandoned_segment(3, 3);
    SegmentHeader* live = abandoned_segment(3, 2);
    pools_->abandoned.push(emptied->node, emptied);
    pools_->abandoned.push(live->node, live);
    SegmentHeader* clean = abandoned_segment(0, 0);
    pools_->clean.push(clean->node, clean);
    void* large = kelvra_arena::allocate_large_or_huge(1 << 20, 64, false, *pools_);
    kelvra_arena::deallocate_large_or_huge(large, nullptr, *pools_);

    const auto before = unmap_calls();
    kelvra_decay::decay_step(*pools_);

    // The emptied segment went through the clean pool and was unmapped in the same pass, with
    // the clean segment and the cached large mapping.
    EXPECT_EQ(unmap_calls(), before + 3);
    EXPECT_EQ(count(pools_->clean), 0u);
    EXPECT_EQ(count(pools_->abandoned), 1u);
    EXPECT_EQ(pools_->huge.nodes[own()].cached_count.load(), 0u);
    EXPECT_EQ(pools_->huge.nodes[own()].cached_bytes.load(), 0u);
    // The live segment's remote frees were taken back: one block is still in use.
    EXPECT_EQ(live->descriptors[1].used, 1u);
    EXPECT_EQ(live->descriptors[1].thread_free.load(), 0u);
    EXPECT_EQ(pools_->clean.shards[own()].decay_unmapped.load(), 2u);
    EXPECT_EQ(pools_->clean.shards[own()].decay_passes.load(), 1u);

    EXPECT_EQ(pools_->abandoned.pop(), live);
    kelvra_arena::unmap_segment(*live);
}

TEST_F(DecayPass, SegmentThatCannotBeUnmappedStaysInTheCleanPool) {
    SegmentHeader* orphan = abandoned_segment(0, 0);
    std::byte* raw = orphan->raw_base;
    orphan->raw_base = nullptr;  // nothing to unmap
    SegmentHeader* after = abandoned_segment(0, 0);
    pools_->clean.push(own(), after);
    pools_->clean.push(own(), orphan);  // popped first
    kelvra_decay::decay_step(*pools_);
    // The first failure puts that segment and the rest of the chain back.
    EXPECT_EQ(pools_->clean.shards[own()].approximate_count(), 2u);
    kelvra_os::MemoryBackendWrapper::deallocate(raw, kelvra_core::segment_mapping_size);
    kelvra_arena::unmap_segment(*after);
}

TEST_F(DecayPass, InconsistentRemoteListEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SegmentHeader* broken = abandoned_segment(2, 3);  // three remote frees of two blocks
    pools_->abandoned.push(broken->node, broken);
    EXPECT_DEATH(kelvra_decay::decay_step(*pools_), "");
}

}  // namespace
