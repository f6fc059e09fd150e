/*
 * Prepares segment headers for use and keeps their page accounting right. A fresh mapping is
 * aligned and initialised, a pooled segment is reset, and both go through one routine that writes
 * the common state. The other two functions work on segments in use: one takes remotely freed
 * blocks back into a page, the other drops live bits of pages that have become empty.
 */
#include "kelvra_core/segment.hpp"

#include <cstring>

#include "kelvra_core/corruption.hpp"
#include "kelvra_core/tagged.hpp"

namespace kelvra_core {

namespace {

// Overwrites list links and remote-free words without looking at them, so no other thread may
// reach the segment and no block in it may be in use.
void write_fresh_state(SegmentHeader& segment) {
    segment.owner.store(nullptr, std::memory_order_relaxed);
    segment.owner_copy = nullptr;
    segment.owner_next = nullptr;
    segment.owner_prev = nullptr;
    segment.pool_next.store(0, std::memory_order_release);
    segment.is_current = 0;
    segment.encoded_free_lists = 0;
    segment.live_pages = 0;
    segment.linked_pages = 0;
    const auto base = reinterpret_cast<std::uint64_t>(segment.base());
    for (std::size_t i = 0; i < pages_per_segment; ++i) {
        Page& page = segment.descriptors[i];
        page.free = nullptr;
        page.thread_free.store(0, std::memory_order_relaxed);
        page.block_size = 0;
        page.used = 0;
        page.bump = 0;
        page.next = nullptr;
        page.prev = nullptr;
        page.size_class = 0;
        page.list_state = ListState::none;
        page.page_index = static_cast<std::uint8_t>(i);
        segment.free_list_keys[i] = (base + i * page_size) ^ free_list_key_mask;
    }
}

}  // namespace

std::optional<SegmentPlacement> initialize_allocated_segment(std::byte* raw_base,
                                                             std::uint32_t node) {
    const auto raw = reinterpret_cast<std::uint64_t>(raw_base);
    // The largest base let through is 2^64 - 2^21, where adding 2^21 - 1 just fits; one byte
    // higher the sum would wrap to 0.
    if (raw > UINT64_MAX - segment_size + 1) return std::nullopt;
    // A base of 0x300000 rounds up to 0x400000. The segment then ends at 0x600000 and the mapping
    // at 0x700000, leaving 1 MiB of slack on each side; an aligned base has all its slack behind.
    const std::uint64_t start = (raw + segment_size - 1) & ~std::uint64_t{segment_size - 1};
    auto* segment = reinterpret_cast<SegmentHeader*>(start);
    // The mapping is fresh: its bytes are zero, which is a valid state for every atomic field.
    segment->raw_base = raw_base;
    segment->node = node;
    write_fresh_state(*segment);
    return SegmentPlacement{segment, segment->base(), segment->base() + segment_size,
                            raw_base + segment_mapping_size};
}

void reset_segment_header(SegmentHeader& segment) { write_fresh_state(segment); }

void clean_live_pages(SegmentHeader& segment) {
    for_each_live_page(segment, [&](const Page& page) {
        // Blocks freed remotely but not yet reclaimed still count in `used`, so such a page keeps
        // its bit.
        if (page.used == 0) segment.live_pages &= ~(1u << page.page_index);
    });
}

std::uint64_t reclaim_thread_free_dynamic_for_segment(Page& page, bool encoded,
                                                      SegmentHeader& segment, std::size_t i) {
    // Acquire pairs with the pushers' CAS so that their link writes into the blocks are visible.
    const std::uint64_t word = page.thread_free.exchange(0, std::memory_order_acquire);
    const std::uint64_t head = tagged_address(word);
    if (head == 0) return 0;
    const std::uint64_t count = tagged_count(word);
    // Must precede the subtraction, which would otherwise wrap `used` to a huge value.
    abort_unless(count <= page.used);
    if (count > 0) {
        page.used -= count;
        // While the segment is current an emptied page keeps its bit; `clean_live_pages` clears it
        // later.
        if (page.used == 0 && segment.is_current == 0) segment.live_pages &= ~(1u << i);
    }

    const auto start = reinterpret_cast<std::uint64_t>(segment.page_start(i));
    const auto end = start + page_size;
    // The whole block has to fit: with 64-byte blocks, the last accepted address is 64 bytes
    // before the page end.
    const auto inside = [&](std::uint64_t block) {
        return block >= start && block % block_alignment == 0 && block + page.block_size <= end;
    };
    abort_unless(inside(head));
    // Bounds the walk, so a list that loops back on itself cannot spin forever. With a count of 3,
    // a link found in the third block fails the check.
    const std::uint64_t limit = count == 0 ? 1 : count;
    std::uint64_t length = 1;
    std::uint64_t last = head;
    for (;;) {
        const std::uint64_t stored =
            reinterpret_cast<std::uint64_t>(load_link(reinterpret_cast<void*>(last)));
        const std::uint64_t link = encode_link(stored, encoded, segment, i);
        if (link == 0) break;
        abort_unless(length < limit);
        // Checked before the next turn reads through this address.
        abort_unless(inside(link));
        last = link;
        ++length;
    }
    // Catches lists that are too short, and a non-null head stored with count 0.
    abort_unless(length == count);

    // The reclaimed chain goes in front, its tail linked to the old local list. If that list is
    // empty, the tail's null link already ends the chain.
    if (page.free != nullptr) {
        const auto free_head = reinterpret_cast<std::uint64_t>(page.free);
        store_link(reinterpret_cast<void*>(last),
                   reinterpret_cast<void*>(encode_link(free_head, encoded, segment, i)));
    }
    page.free = reinterpret_cast<void*>(head);
    return count;
}

}  // namespace kelvra_core
