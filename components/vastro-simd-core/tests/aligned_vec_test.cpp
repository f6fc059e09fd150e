/*
 * Exercises the buffer's alignment, ownership and limits, and the allocator handle's treatment of
 * null. Ownership is observed through the process-wide release count: a test reads it, lets
 * buffers go out of scope, and compares the difference. Only differences are meaningful, since
 * earlier tests in the same process advance the count too.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "base/fatal.hpp"
#include "vastro_simd_core/numa.hpp"
#include "vastro_simd_core/vec.hpp"

namespace {

using Vec = vastro_simd_core::AlignedVec<float, vastro_simd_core::Aligned<64>>;
using vastro_simd_core::numa::ALLOC_GENERATION;

std::uint64_t generation() { return ALLOC_GENERATION.load(); }

TEST(AlignedVec, BuffersAreAlignedWritableAndStartEmpty) {
    // Sixteen floats fill exactly 64 bytes, so 16 and 17 sit on either side of a cache line.
    for (const std::size_t capacity : {1, 16, 17, 1000, 3000}) {
        auto vec = Vec::with_capacity(capacity);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(vec.data()) % 64, 0u) << capacity;
        EXPECT_EQ(vec.size(), 0u);
        EXPECT_EQ(vec.capacity(), capacity);
        vec.set_len(capacity);
        for (std::size_t i = 0; i < capacity; ++i) vec.data()[i] = static_cast<float>(i);
        EXPECT_EQ(vec.data()[capacity - 1], static_cast<float>(capacity - 1));
    }
}

TEST(AlignedVec, ZeroCapacityAllocatesAndReleasesNothing) {
    const auto before = generation();
    {
        auto vec = Vec::with_capacity(0);
        EXPECT_NE(vec.data(), nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(vec.data()) % 64, 0u);
        EXPECT_EQ(vec.capacity(), 0u);
    }
    // Read after the inner scope closes, so the destructor has already run.
    EXPECT_EQ(generation(), before);
}

TEST(AlignedVec, EachBlockIsReleasedExactlyOnce) {
    const auto before = generation();
    {
        auto vec = Vec::with_capacity(64);
        Vec moved = std::move(vec);  // the emptied record releases nothing
        Vec other = Vec::with_capacity(8);
        other = std::move(moved);  // releases other's first block
        // Only the 8-element block is gone so far; the 64-element block has passed through vec and
        // moved into other.
        EXPECT_EQ(generation(), before + 1);
    }
    // Closing the scope frees the 64-element block once, through other; vec and moved are empty by
    // then.
    EXPECT_EQ(generation(), before + 2);
}

TEST(AlignedVec, MayBeDroppedOnAnotherThread) {
    auto vec = Vec::with_capacity(4096);
    vec.set_len(4096);
    vec.data()[4095] = 1.0f;
    const auto before = generation();
    // The lambda is mutable so that its captured buffer can be moved out. join() makes sure the
    // release has happened before the count is read, and the emptied capture adds nothing to it.
    std::thread([owned = std::move(vec)]() mutable { Vec dropped = std::move(owned); }).join();
    EXPECT_EQ(generation(), before + 1);
}

TEST(AlignedVec, OversizedCapacitiesStop) {
    struct Case {
        std::size_t capacity;
        const char* message;
    };
    // The first two exceed 2^62 - 1 elements. The others pass that test but come to 2^63 and 2^63
    // - 60 bytes, both above the limit of 2^63 - 64.
    const Case cases[] = {
        {std::size_t{1} << 62, "Capacity overflow"},
        {~std::size_t{0}, "Capacity overflow"},
        {std::size_t{1} << 61, "align is power-of-2, size validated by checked_mul"},
        {(std::size_t{1} << 61) - 15, "align is power-of-2, size validated by checked_mul"},
    };
    for (const auto& [capacity, message] : cases) {
        try {
            (void)Vec::with_capacity(capacity);
            ADD_FAILURE() << "no stop for capacity " << capacity;
        } catch (const base::FatalAssertion& stop) {
            EXPECT_STREQ(stop.what(), message) << capacity;
        }
    }
}

TEST(AlignedVec, LengthCannotPassTheCapacity) {
    auto vec = Vec::with_capacity(4);
    EXPECT_THROW(vec.set_len(5), base::FatalAssertion);
}

TEST(KelvraNumaAllocator, IgnoresANullPointer) {
    const vastro_simd_core::numa::KelvraNumaAllocator allocator;
    const auto before = generation();
    // The null return comes before the increment, so the count must stay put.
    allocator.dealloc_on_node(nullptr, 64, 64, 0);
    EXPECT_EQ(generation(), before);
}

}  // namespace
