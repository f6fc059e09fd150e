// The profiler's switches only ever turn on, so the tests of this file run in the order written:
// interner and capture first, then sampling, then the saturated interval, then leak mode.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kelvra_prof/profiler.hpp"
#include "samples.hpp"
#include "stacks.hpp"

namespace {

using kelvra_prof::FastBuildHasher;

TEST(FastBuildHasher, MatchesAnIndependentImplementation) {
    // Reference values computed with a separate Python implementation of the same definition.
    EXPECT_EQ(FastBuildHasher::word(0), 0u);
    EXPECT_EQ(FastBuildHasher::word(0x1000), 0xc7f6e1106d6f0d80u);
    const std::uint64_t frames[] = {0x401000, 0x402abc};
    EXPECT_EQ(FastBuildHasher{}(std::span<const std::uint64_t>(frames)), 0x89056e42dee89fc4u);
}

std::uint32_t shard_of(std::span<const std::uint64_t> frames) {
    return FastBuildHasher{}(frames)&63;
}

TEST(StackInterner, IdenticalStacksShareAnIdAndReleasedIndicesAreReused) {
    const std::vector<std::uint64_t> a = {0x1111, 0x2222, 0x3333};
    const auto first = kelvra_prof::intern_stack(a);
    const auto second = kelvra_prof::intern_stack(a);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first >> 26, shard_of(a));
    ASSERT_TRUE(kelvra_prof::interned_stack(first).has_value());
    EXPECT_EQ(kelvra_prof::interned_stack(first)->references, 2u);
    EXPECT_EQ(kelvra_prof::interned_stack(first)->frames, a);

    kelvra_prof::release_stack(first);
    EXPECT_EQ(kelvra_prof::interned_stack(first)->references, 1u);
    kelvra_prof::release_stack(second);
    EXPECT_FALSE(kelvra_prof::interned_stack(first).has_value());
    kelvra_prof::release_stack(second);  // an absent entry is ignored

    // The next new stack of the same shard takes the freed index.
    std::vector<std::uint64_t> b = {0x4444};
    while (shard_of(b) != shard_of(a)) ++b[0];
    const auto reused = kelvra_prof::intern_stack(b);
    EXPECT_EQ(reused, first);
    EXPECT_EQ(kelvra_prof::interned_stack(reused)->frames, b);
    kelvra_prof::release_stack(reused);
}

__attribute__((noinline)) kelvra_prof::FrameBuffer capture_at_depth(int depth) {
    if (depth == 0) return kelvra_prof::capture_stack_frames();
    auto frames = capture_at_depth(depth - 1);
    asm volatile("" ::: "memory");  // keeps the recursion from becoming a loop
    return frames;
}

TEST(CaptureStackFrames, KeepsTheInnermost32ReturnAddresses) {
    const auto shallow = capture_at_depth(2);
    EXPECT_GT(shallow.length, 3u);
    EXPECT_LT(shallow.length, 32u);
    const auto deep = capture_at_depth(60);
    EXPECT_EQ(deep.length, 32u);
    for (std::size_t k = 0; k < deep.length; ++k) EXPECT_NE(deep.frames[k], 0u);
}

alignas(64) char arena[64 * 256];
void* block(std::size_t k) { return arena + 64 * k; }

TEST(Sampling, FirstAllocationOfAThreadIsSampledAndFreesDropRecords) {
    kelvra_prof::enable_profiling(1 << 20);
    ASSERT_TRUE(kelvra_prof::profiling_or_hooks_active());
    std::thread([] {
        kelvra_prof::on_allocation(block(0), 100);
        const auto sample = kelvra_prof::sample_at(block(0));
        ASSERT_TRUE(sample.has_value());
        EXPECT_EQ(sample->size, 100u);
        ASSERT_TRUE(kelvra_prof::interned_stack(sample->stack).has_value());
        // The countdown is the drawn distance less this allocation, at most ~20.7 means.
        const std::int64_t countdown = kelvra_prof::THREAD_STATE.countdown;
        EXPECT_LE(countdown, static_cast<std::int64_t>(20.73 * (1 << 20)));

        // The next small allocation only counts down (unless the draw was below 16 bytes).
        if (countdown > 16) {
            kelvra_prof::on_allocation(block(1), 16);
            EXPECT_FALSE(kelvra_prof::sample_at(block(1)).has_value());
            EXPECT_EQ(kelvra_prof::THREAD_STATE.countdown, countdown - 16);
        }

        kelvra_core::Page descriptor;
        descriptor.block_size = 112;
        kelvra_prof::record_free_profile(block(0), descriptor, 1);
        EXPECT_FALSE(kelvra_prof::sample_at(block(0)).has_value());
        EXPECT_FALSE(kelvra_prof::interned_stack(sample->stack).has_value());
    }).join();
}

TEST(Sampling, AHugeIntervalSaturatesTheCountdown) {
    kelvra_prof::enable_profiling(UINT64_MAX);
    // A draw exceeds 2^63 - 1 whenever the uniform variate is below e^-0.5; forcing 24 draws on
    // one thread (countdown reset to 0 before each) makes some saturate (all failing: ~1e-10).
    std::thread([] {
        int saturated = 0;
        for (int draw = 0; draw < 24; ++draw) {
            kelvra_prof::THREAD_STATE.countdown = 0;
            kelvra_prof::on_allocation(block(2), 64);
            EXPECT_TRUE(kelvra_prof::sample_at(block(2)).has_value());
            const std::int64_t countdown = kelvra_prof::THREAD_STATE.countdown;
            EXPECT_GE(countdown, 0);
            EXPECT_LE(countdown, INT64_MAX - 64);
            saturated += countdown == INT64_MAX - 64;
            kelvra_prof::on_free_cold(block(2), 64);
        }
        EXPECT_GT(saturated, 0);
    }).join();
}

__attribute__((noinline)) void allocate_from_one_site(void* p, std::uint64_t n) {
    kelvra_prof::on_allocation(p, n);
    asm volatile("" ::: "memory");
}

TEST(LeakMode, RecordsEveryAllocationWithoutTouchingTheCountdown) {
    kelvra_prof::enable_leak_detector();
    std::thread([] {
        kelvra_prof::THREAD_STATE.countdown = 12345;
        for (std::size_t k = 10; k < 20; ++k) allocate_from_one_site(block(k), 64 + k);
        EXPECT_EQ(kelvra_prof::THREAD_STATE.countdown, 12345);
        for (std::size_t k = 10; k < 20; ++k) {
            const auto sample = kelvra_prof::sample_at(block(k));
            ASSERT_TRUE(sample.has_value());
            EXPECT_EQ(sample->size, 64 + k);
        }
        // All ten come from the same call site, so they share one interned stack.
        const auto id = kelvra_prof::sample_at(block(10))->stack;
        EXPECT_EQ(kelvra_prof::interned_stack(id)->references, 10u);
        // Recording an address again replaces its record.
        kelvra_prof::on_alloc_cold(block(10), 7);
        EXPECT_EQ(kelvra_prof::sample_at(block(10))->size, 7u);
        for (std::size_t k = 10; k < 20; ++k) kelvra_prof::on_free_cold(block(k), 0);
        EXPECT_FALSE(kelvra_prof::interned_stack(id).has_value());
    }).join();
}

}  // namespace
