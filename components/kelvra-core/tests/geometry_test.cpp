/*
 * Compares the size-class tables and the rule that maps a request to a class with values written
 * by hand. The two listed arrays are the yardstick: the table test reads them directly, and
 * reference_class rebuilds the rule from the block sizes by a plain linear search. The sweep then
 * sets size_class_of against that model over a grid of sizes and alignments. The last test works
 * on bare numbers, splitting addresses into segment base and page index.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kelvra_core/geometry.hpp"

namespace {

using kelvra_core::large_request;
using kelvra_core::size_class_of;

// The block sizes as listed for the 44 classes, written out independently of the generator.
const std::vector<unsigned> listed_block_sizes = {
    16,   32,   48,   64,   80,   96,   112,  128,  160,  192,  224,  256,  288,  320,  352,
    384,  416,  448,  480,  512,  640,  768,  896,  1024, 1152, 1280, 1408, 1536, 1664, 1792,
    1920, 2048, 2560, 3072, 3584, 4096, 4608, 5120, 5632, 6144, 6656, 7168, 7680, 8192};
// Each entry is 65536 divided by the block size, rounded down: 48-byte blocks give 1365 and leave
// 16 bytes of the page unused.
const std::vector<unsigned> listed_blocks_per_page = {
    4096, 2048, 1365, 1024, 819, 682, 585, 512, 409, 341, 292, 256, 227, 204, 186,
    170,  157,  146,  136,  128, 102, 85,  73,  64,  56,  51,  46,  42,  39,  36,
    34,   32,   25,   21,   18,  16,  14,  12,  11,  10,  9,   9,   8,   8};

TEST(SizeClasses, TablesMatchTheListedValues) {
    for (std::size_t c = 0; c < kelvra_core::size_class_count; ++c) {
        EXPECT_EQ(kelvra_core::block_size_of_class[c], listed_block_sizes[c]) << c;
        EXPECT_EQ(kelvra_core::blocks_per_page_of_class[c], listed_blocks_per_page[c]) << c;
    }
    EXPECT_EQ(kelvra_core::class_of_size[0], 0);
    EXPECT_EQ(kelvra_core::class_of_size[16], 0);
    EXPECT_EQ(kelvra_core::class_of_size[17], 1);
    EXPECT_EQ(kelvra_core::class_of_size[8192], 43);
}

struct RuleCase {
    std::size_t size;
    std::size_t align;
    std::uint8_t expected;
};

TEST(SmallRequestRule, EdgeCases) {
    // {48, 32} rounds up to 64, which is class 3, while {100, 8} needs no alignment rounding and
    // takes the 112-byte class 6. SIZE_MAX would wrap to 0 if it were rounded up to 64 in size_t,
    // so that case checks that the size is refused rather than wrapped.
    const RuleCase cases[] = {
        {0, 16, 0},
        {1, 64, 3},
        {48, 32, 3},
        {8192, 64, 43},
        {8193, 16, large_request},
        {8193, 64, large_request},
        {8192, 16, 43},
        {9000, 16, large_request},
        {0, 1, 0},
        {100, 8, 6},
        {1, 8192, 43},
        {1, 16384, large_request},
        {5000, 4096, 43},
        {3000, 1024, 33},
        {SIZE_MAX, 64, large_request},
    };
    for (const auto& [size, align, expected] : cases) {
        EXPECT_EQ(size_class_of(size, align), expected) << size << " @ " << align;
    }
}

// Reference model: the smallest listed block holding the request rounded to its alignment,
// which must itself be a multiple of the alignment.
std::uint8_t reference_class(std::size_t size, std::size_t align) {
    std::size_t wanted = std::max(size, align);
    if (align > 16) wanted = (wanted + align - 1) / align * align;
    for (std::size_t c = 0; c < listed_block_sizes.size(); ++c) {
        if (listed_block_sizes[c] >= wanted) {
            // The first block that is large enough decides the answer; a larger one is not tried.
            if (align > 16 && listed_block_sizes[c] % align != 0) return large_request;
            return static_cast<std::uint8_t>(c);
        }
    }
    return large_request;
}

TEST(SmallRequestRule, AgreesWithTheReferenceForEverySizeAndAlignment) {
    for (std::size_t align = 1; align <= 16384; align *= 2) {
        for (std::size_t size = 0; size <= 8300; ++size) {
            ASSERT_EQ(size_class_of(size, align), reference_class(size, align))
                << size << " @ " << align;
            const std::uint8_t c = size_class_of(size, align);
            if (c != large_request && align > 16) {
                ASSERT_EQ(kelvra_core::block_size_of_class[c] % align, 0u);
            }
        }
    }
}

TEST(AddressMasks, SegmentAndPageFromAnyAddress) {
    const std::uintptr_t segment = std::uintptr_t{7} << 21;
    EXPECT_EQ(kelvra_core::segment_base_of(segment + 5 * 65536 + 123), segment);
    EXPECT_EQ(kelvra_core::page_index_of(segment + 5 * 65536 + 123), 5u);
    EXPECT_EQ(kelvra_core::page_index_of(segment + 31 * 65536 + 65535), 31u);
    // Page 32 would start exactly 2 MiB on, so it counts as page 0 of the next segment.
    EXPECT_EQ(kelvra_core::page_index_of(segment + 32 * 65536), 0u);
}

}  // namespace
