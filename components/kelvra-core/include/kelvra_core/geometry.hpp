// Allocator geometry: 2 MiB segments of 32 pages of 64 KiB, 44 size classes of 16 .. 8192 bytes,
// and the rule that decides whether a (size, align) request is small.
//
// All metadata is found from a block address by masking: the segment is the address
// with its low 21 bits cleared, the page index is bits 16..20. No table maps addresses to
// metadata. Allocation and free evaluate `size_class_of` on the same pair, so it must stay a pure
// function of its arguments.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace kelvra_core {

inline constexpr std::size_t segment_shift = 21;
inline constexpr std::size_t segment_size = std::size_t{1} << segment_shift;  // 2 MiB
inline constexpr std::size_t segment_mapping_size = 2 * segment_size;         // 4 MiB
inline constexpr std::size_t page_shift = 16;
inline constexpr std::size_t page_size = std::size_t{1} << page_shift;  // 64 KiB
inline constexpr std::size_t pages_per_segment = 32;
inline constexpr std::size_t size_class_count = 44;
inline constexpr std::size_t largest_small_block = 8192;
inline constexpr std::size_t block_alignment = 16;

// A size-to-class entry with no class; lookups treat it as a large request.
inline constexpr std::uint8_t large_request = 255;

namespace detail {

constexpr std::array<std::uint16_t, size_class_count> make_block_sizes() {
    std::array<std::uint16_t, size_class_count> sizes{};
    std::size_t c = 0;
    for (unsigned s = 16; s <= 128; s += 16) sizes[c++] = static_cast<std::uint16_t>(s);
    for (unsigned s = 160; s <= 512; s += 32) sizes[c++] = static_cast<std::uint16_t>(s);
    for (unsigned s = 640; s <= 2048; s += 128) sizes[c++] = static_cast<std::uint16_t>(s);
    for (unsigned s = 2560; s <= 8192; s += 512) sizes[c++] = static_cast<std::uint16_t>(s);
    return sizes;
}

}  // namespace detail

inline constexpr std::array<std::uint16_t, size_class_count> block_size_of_class =
    detail::make_block_sizes();

inline constexpr std::array<std::uint16_t, size_class_count> blocks_per_page_of_class = [] {
    std::array<std::uint16_t, size_class_count> counts{};
    for (std::size_t c = 0; c < size_class_count; ++c) {
        counts[c] = static_cast<std::uint16_t>(page_size / block_size_of_class[c]);
    }
    return counts;
}();

// Entry s: the smallest class whose block holds s bytes (entry 0 is class 0).
inline constexpr std::array<std::uint8_t, largest_small_block + 1> class_of_size = [] {
    std::array<std::uint8_t, largest_small_block + 1> table{};
    std::size_t c = 0;
    for (std::size_t s = 0; s <= largest_small_block; ++s) {
        while (block_size_of_class[c] < s) ++c;
        table[s] = static_cast<std::uint8_t>(c);
    }
    return table;
}();

// The class of a (size, align) request, `align` a power of two, or `large_request`.
constexpr std::uint8_t size_class_of(std::size_t size, std::size_t align) {
    if (align <= block_alignment) {
        return size <= largest_small_block ? class_of_size[std::max(size, align)] : large_request;
    }
    const std::size_t wanted = std::max(size, align);
    if (wanted > largest_small_block) return large_request;
    const std::size_t rounded = (wanted + align - 1) & ~(align - 1);
    if (rounded > largest_small_block) return large_request;
    const std::uint8_t c = class_of_size[rounded];
    if (c == large_request || block_size_of_class[c] % align != 0) return large_request;
    return c;
}

constexpr std::uintptr_t segment_base_of(std::uintptr_t address) {
    return address & ~(std::uintptr_t{segment_size} - 1);
}
constexpr std::size_t page_index_of(std::uintptr_t address) {
    return (address >> page_shift) & (pages_per_segment - 1);
}

}  // namespace kelvra_core
