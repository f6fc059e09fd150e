// The segment header and the page descriptor, and the page operation every path shares: taking
// back a page's remote frees.
//
// A segment is 2 MiB aligned; page 0 holds this header, whose 32 descriptors (one cache line
// each) describe pages 0..31. Large mappings carry the same header at their first 2 MiB boundary
// with every descriptor zero, so a `block_size` of 0 in a block's descriptor means "this block
// lives in a large mapping".
//
// Ownership rules: a header is written completely before its segment is published (through an
// owner's lists or a pool). Afterwards only the owning thread (or the decay thread, for a segment
// it popped from the abandoned pool) writes descriptors and bitmaps; other threads touch only
// `thread_free` (CAS pushes), `owner` (a relaxed read by the free path) and, while pooled,
// `pool_next` under the pool shard's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/cache_line.hpp"
#include "kelvra_core/geometry.hpp"
#include "kelvra_core/poison.hpp"

namespace kelvra_core {

enum class ListState : std::uint8_t { none = 0, active = 1, full = 2, empty = 3 };

struct alignas(base::kCacheLine) Page {
    void* free = nullptr;  // page-local free list, linked through block bytes 0..7
    std::atomic<std::uint64_t> thread_free{0};  // remote frees: tagged (head, count)
    std::uint64_t block_size = 0;  // 0: never classed (or, in a large header, see above)
    std::uint64_t used = 0;        // handed out and not back on `free`
    std::uint64_t bump = 0;        // blocks carved from the page start so far
    Page* next = nullptr;          // the owner's page list holding this page
    Page* prev = nullptr;
    std::uint8_t size_class = 0;
    ListState list_state = ListState::none;
    std::uint8_t page_index = 0;
};
static_assert(sizeof(Page) == 64);

struct SegmentHeader {
    Page descriptors[pages_per_segment];
    std::uint64_t free_list_keys[pages_per_segment];
    std::byte* raw_base;        // start of the OS mapping holding the segment
    std::atomic<void*> owner;   // the owning thread heap; null while pooled or abandoned
    void* owner_copy;           // written and cleared with `owner`; nothing reads it
    SegmentHeader* owner_next;  // the owner's list of owned segments
    SegmentHeader* owner_prev;
    std::atomic<std::uint64_t> pool_next;  // link while in a pool; 0 otherwise
    std::uint32_t node;                    // NUMA node at creation; `node & 15` is the pool shard
    std::uint32_t live_pages;              // bit i: page i has used > 0 (see clean_live_pages)
    std::uint32_t linked_pages;            // bit i: page i is on one of the owner's page lists
    std::uint8_t is_current;
    std::uint8_t encoded_free_lists;  // never 1 for segments this allocator makes

    std::byte* base() { return reinterpret_cast<std::byte*>(this); }
    std::byte* page_start(std::size_t i) { return base() + i * page_size; }
    std::byte* page_end(std::size_t i) { return page_start(i) + page_size; }
    std::size_t index_of(const Page& page) const {
        return static_cast<std::size_t>(&page - descriptors);
    }
    // The large-mapping view of descriptor 0.
    std::uint64_t mapping_length() const { return descriptors[0].block_size; }
    std::uint64_t requested_size() const { return descriptors[0].used; }
};
static_assert(sizeof(SegmentHeader) < page_size);

inline SegmentHeader* segment_of(const void* block) {
    return reinterpret_cast<SegmentHeader*>(
        segment_base_of(reinterpret_cast<std::uintptr_t>(block)));
}
inline SegmentHeader& segment_of(Page& page) {
    return *reinterpret_cast<SegmentHeader*>(
        segment_base_of(reinterpret_cast<std::uintptr_t>(&page)));
}

// XORed with each page start to form `free_list_keys`.
inline constexpr std::uint64_t free_list_key_mask = 0x6A09'E667'F3BC'C909ull;

struct SegmentPlacement {
    SegmentHeader* segment;     // the first 2 MiB boundary at or after the raw base
    std::byte* leading_end;     // end of the leading slack (== segment)
    std::byte* trailing_start;  // segment + 2 MiB
    std::byte* mapping_end;     // raw base + 4 MiB
};

// Turns a fresh 4 MiB mapping into a segment; absent when rounding the base up would overflow.
std::optional<SegmentPlacement> initialize_allocated_segment(std::byte* raw_base,
                                                             std::uint32_t node);

// The reset of a segment taken from the clean pool: like initialisation, keeping `raw_base`
// and `node`.
void reset_segment_header(SegmentHeader& segment);

// Calls `visit(page)` for every page i >= 1 whose `live_pages` bit is set, as the bitmap was on
// entry (visits may clear bits).
template <typename F>
void for_each_live_page(SegmentHeader& segment, F&& visit) {
    std::uint32_t bits = segment.live_pages & ~1u;
    while (bits != 0) {
        const unsigned i = static_cast<unsigned>(__builtin_ctz(bits));
        bits &= bits - 1;
        visit(segment.descriptors[i]);
    }
}

// Clears every `live_pages` bit other than bit 0 whose page has `used` 0 (a segment that stops
// being current).
void clean_live_pages(SegmentHeader& segment);

// Takes back page i's remote frees onto its local free list and returns how many there were.
// Ends the process when the list is inconsistent with its count or leaves the page.
std::uint64_t reclaim_thread_free_dynamic_for_segment(Page& page, bool encoded,
                                                      SegmentHeader& segment, std::size_t i);

// A free-list link as stored under the segment's encoding.
inline std::uint64_t encode_link(std::uint64_t link, bool encoded, const SegmentHeader& segment,
                                 std::size_t i) {
    return encoded ? link ^ (segment.free_list_keys[i] | 1) : link;
}

// A free block's link word, made addressable for the one access (free blocks are poisoned in
// sanitizer builds, poison.hpp).
inline void* load_link(const void* block) {
    const Unpoisoned word(block, sizeof(void*));
    return *static_cast<void* const*>(block);
}
inline void store_link(void* block, void* next) {
    const Unpoisoned word(block, sizeof(void*));
    *static_cast<void**>(block) = next;
}

}  // namespace kelvra_core
