/*
 * Supplies whole segments from the pools, and maps, caches and frees large blocks that each own a
 * mapping. A large request becomes a mapping length, which is looked for in the huge cache of the
 * thread's node, then of the other nodes, and asked of the OS last. Both routes end in hand_out,
 * which stores the header's address just before the block; freeing reads that word back, checks
 * it, then caches or unmaps the mapping.
 */
#include "kelvra_arena/arena.hpp"

#include <bit>
#include <cstring>

#include "dorvan/locality.hpp"
#include "kelvra_core/corruption.hpp"
#include "kelvra_core/options.hpp"
#include "kelvra_core/poison.hpp"
#include "kelvra_os/backend.hpp"

namespace kelvra_arena {

using kelvra_core::abort_unless;
using kelvra_core::page_size;
using kelvra_core::segment_mapping_size;
using kelvra_core::segment_size;
using Backend = kelvra_os::MemoryBackendWrapper;

namespace {

constexpr std::uint64_t signed_limit = std::uint64_t{1} << 63;

// Rounds `value` up to a multiple of the power of two `align`; 0 on overflow.
std::uint64_t round_up(std::uint64_t value, std::uint64_t align) {
    if (value > UINT64_MAX - (align - 1)) return 0;
    // With align 0x10000, 0x212345 becomes 0x222344 and the mask leaves 0x220000.
    return (value + align - 1) & ~(align - 1);
}

// The user block inside the mapping whose header is at `header`; null on address overflow.
std::byte* place_block(std::uint64_t header, std::size_t size, std::size_t align) {
    if (header > UINT64_MAX - page_size) return nullptr;
    const std::uint64_t block = round_up(header + page_size, align);
    // The page_size kept spare above the block's end lets the caller round that end up to a page
    // without wrapping.
    if (block == 0 || block > UINT64_MAX - page_size || size > UINT64_MAX - page_size - block) {
        return nullptr;
    }
    return reinterpret_cast<std::byte*>(block);
}

// Last step of both allocation routes. The header must already know its mapping length, since the
// poisoned tail runs to the mapping's end.
void* hand_out(SegmentHeader* header, std::byte* block, std::size_t size) {
    header->descriptors[0].used = size;
    // A cached mapping may have held a block elsewhere: the header word and the block become
    // addressable, and everything after the block stays or becomes poisoned (poison.hpp).
    kelvra_core::unpoison(block - sizeof(SegmentHeader*), sizeof(SegmentHeader*) + size);
    std::byte* const mapping_end = header->raw_base + header->mapping_length();
    kelvra_core::poison(block + size, static_cast<std::size_t>(mapping_end - (block + size)));
    std::memcpy(block - sizeof(SegmentHeader*), &header, sizeof header);
    return block;
}

void release_mapping(std::byte* raw_base, std::uint64_t length) {
    Backend::deallocate(raw_base, length);
}

}  // namespace

// Abandoned segments skip the reset because they still hold blocks, which a cleared header would
// lose track of.
SegmentHeader* allocate_segment_from_pools(PoolSet& pools) {
    if (SegmentHeader* segment = pools.clean.pop()) {
        kelvra_core::reset_segment_header(*segment);
        return segment;
    }
    return pools.abandoned.pop();
}

// The header lies inside the mapping, so the segment must not be touched after this returns true.
bool unmap_segment(SegmentHeader& segment) {
    return segment.raw_base != nullptr &&
           Backend::deallocate(segment.raw_base, segment_mapping_size);
}

void deallocate_segment(SegmentHeader* segment, PoolSet& pools) {
    PoolShard& shard = pools.clean.shard_for(*segment);
    if (shard.approximate_count() <
        kelvra_core::MAX_RETAINED_SEGMENTS.load(std::memory_order_relaxed)) {
        shard.push(segment);
        return;
    }
    // A segment that cannot be unmapped is kept rather than lost, whatever the limit.
    if (!unmap_segment(*segment)) shard.push(segment);
}

std::uint64_t large_mapping_length(std::size_t size, std::size_t align) {
    if (size == 0 || size >= signed_limit) return 0;
    if (!std::has_single_bit(align) || align >= segment_size) return 0;
    // The header lies less than segment_size past the base and the block max(align, page_size)
    // past the header, so this slack suits any base. A 1 MiB request with align 16 needs 1 MiB +
    // 64 KiB + 2 MiB.
    const std::uint64_t slack = std::max<std::uint64_t>(align, page_size) + segment_size;
    if (size > signed_limit - 1 - slack) return 0;
    return size + slack;
}

void* allocate_large_or_huge(std::size_t size, std::size_t align, bool decommit, PoolSet& pools) {
    const std::uint64_t length = large_mapping_length(size, align);
    if (length == 0) return nullptr;
    const std::size_t own = dorvan::current_numa_node() % shard_count;
    // Above 16 MiB huge_bucket_of would pass the last bucket (20 MiB gives 25 - 14 = 11), so such
    // lengths use 10.
    const std::size_t bucket = length <= largest_cached_mapping ? huge_bucket_of(length) : 10;

    for (std::size_t k = 0; k < shard_count; ++k) {
        SegmentHeader* cached = pools.huge.pop_from_node(length, (own + k) % shard_count, bucket);
        if (cached == nullptr) continue;
        std::byte* const raw_base = cached->raw_base;
        const std::uint64_t cached_length = cached->mapping_length();
        const auto raw = reinterpret_cast<std::uint64_t>(raw_base);
        // Rounding the base up finds the same header the mapping was cached with, as the free path
        // accepts no other boundary. The block is placed anew because size and alignment may
        // differ from the last use.
        const std::uint64_t header =
            raw > UINT64_MAX - segment_size ? 0 : round_up(raw, segment_size);
        std::byte* block = header == 0 ? nullptr : place_block(header, size, align);
        if (block == nullptr) {
            release_mapping(raw_base, cached_length);
            return nullptr;
        }
        return hand_out(reinterpret_cast<SegmentHeader*>(header), block, size);
    }

    auto* raw_base = static_cast<std::byte*>(Backend::allocate(length));
    if (raw_base == nullptr) return nullptr;
    const auto placement =
        kelvra_core::initialize_allocated_segment(raw_base, dorvan::current_numa_node());
    std::byte* block =
        placement ? place_block(reinterpret_cast<std::uint64_t>(placement->segment), size, align)
                  : nullptr;
    if (block == nullptr) {
        release_mapping(raw_base, length);
        return nullptr;
    }
    SegmentHeader* header = placement->segment;
    // Recorded before hand_out asks the header for its mapping length.
    header->descriptors[0].block_size = length;
    if (decommit) {
        if (placement->leading_end != raw_base) {
            Backend::decommit(raw_base,
                              static_cast<std::size_t>(placement->leading_end - raw_base));
        }
        // Rounding up keeps the page holding the block's last byte: 100,000 bytes keep 128 KiB
        // from the block's start.
        const auto tail = reinterpret_cast<std::byte*>(
            round_up(reinterpret_cast<std::uint64_t>(block) + size, page_size));
        std::byte* const end = raw_base + length;
        if (tail != nullptr && tail < end)
            Backend::decommit(tail, static_cast<std::size_t>(end - tail));
    }
    return hand_out(header, block, size);
}

bool deallocate_large_or_huge(void* p, SegmentHeader* header, PoolSet& pools) {
    if (header == nullptr) {
        if (p == nullptr) return false;
        header = large_header_of(p);
    }
    const auto h = reinterpret_cast<std::uint64_t>(header);
    // Checked before the header is dereferenced, so a damaged word aborts here instead of being
    // followed.
    abort_unless(h != 0 && h % segment_size == 0);
    const auto raw = reinterpret_cast<std::uint64_t>(header->raw_base);
    abort_unless(raw != 0 && h >= raw && h - raw < segment_size);

    // A live large block always records its mapping length; 0 would mean "plain segment", and
    // releasing a segment that some heap may still own would hand its blocks out twice.
    const std::uint64_t length = header->mapping_length();
    abort_unless(length != 0);
    if (length > largest_cached_mapping) return Backend::deallocate(header->raw_base, length);
    // Cached, the block is the allocator's until a later request takes the mapping.
    kelvra_core::poison(p, header->requested_size());
    // After a successful push another thread may already have handed the mapping out, so neither
    // the header nor the block may be touched. On false the header is still the caller's to read.
    if (pools.huge.push(header)) return true;
    return Backend::deallocate(header->raw_base, length);
}

}  // namespace kelvra_arena
