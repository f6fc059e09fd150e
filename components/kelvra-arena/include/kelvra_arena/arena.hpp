// Whole segments for thread heaps, and large requests, each with a mapping of its own.
//
// A large mapping is size + max(align, 64 KiB) + 2 MiB long; its header sits at the first 2 MiB
// boundary inside it (every descriptor zero, so the free path recognises it), the user block at
// (header + 64 KiB) rounded up to the alignment, and the 8 bytes before the block hold the
// header's address. Alignments of 2 MiB or more are refused: such a block would start on a 2 MiB
// boundary of its own, where the free path would read user bytes as the header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kelvra_arena/pools.hpp"

namespace kelvra_arena {

// A clean segment (header reset) or, failing that, an abandoned one (unchanged); null when both
// pools are empty.
SegmentHeader* allocate_segment_from_pools(PoolSet& pools = WRAPPER_BACKEND_POOLS);

// Back into the clean pool, or unmapped when its shard already retains the maximum.
void deallocate_segment(SegmentHeader* segment, PoolSet& pools = WRAPPER_BACKEND_POOLS);

// Unmaps a segment's 4 MiB mapping; false when it has no base or the OS refuses.
bool unmap_segment(SegmentHeader& segment);

// The mapping length of a large request; 0 when the request is refused.
std::uint64_t large_mapping_length(std::size_t size, std::size_t align);

void* allocate_large_or_huge(std::size_t size, std::size_t align, bool decommit,
                             PoolSet& pools = WRAPPER_BACKEND_POOLS);

// `header` is the value of the 8 bytes before `p` when the caller has read it, else null.
bool deallocate_large_or_huge(void* p, SegmentHeader* header,
                              PoolSet& pools = WRAPPER_BACKEND_POOLS);

// The header of a large block (the 8 bytes before it).
inline SegmentHeader* large_header_of(const void* p) {
    return *(static_cast<SegmentHeader* const*>(p) - 1);
}

}  // namespace kelvra_arena
