// The selection rule and the feature decoding are pure functions: tested over tables of
// feature words and CPUID reports; the live detection is checked against the compiler's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "test_support.hpp"
#include "vastro_simd_dispatch/dispatch.hpp"
#include "vastro_simd_dispatch/features.hpp"

namespace {

using namespace vastro_simd_dispatch;

// AVX-512F alone is enough for its instance, whereas AVX2 and FMA count only together. A word of
// 0, which lacks even kFeaturesKnown, still has to yield a usable instance, the portable one.
TEST(SelectInstance, FollowsTheFeatureWord) {
    struct Case {
        FeatureWord features;
        Instance expected;
    };
    const Case cases[] = {
        {kFeaturesKnown, Instance::Portable},
        {kFeaturesKnown | kAvx2, Instance::Portable},  // AVX2 without FMA
        {kFeaturesKnown | kFma, Instance::Portable},
        {kFeaturesKnown | kAvx2 | kFma, Instance::Avx2Fma},
        {kFeaturesKnown | kAvx512f, Instance::Avx512f},  // whatever else is present
        {kFeaturesKnown | kAvx512f | kAvx2, Instance::Avx512f},
        {kFeaturesKnown | kAvx512f | kAvx2 | kFma, Instance::Avx512f},
        {0, Instance::Portable},
    };
    for (const auto& [features, expected] : cases) {
        EXPECT_EQ(select_instance(features), expected) << "features " << features;
    }
}

// Each report lists the highest CPUID leaf, the leaf 1 and leaf 7 feature bits, and the register
// state the operating system saves. A feature may be reported only when all the parts it depends
// on agree, because executing AVX code without saved state faults or loses registers.
TEST(DecodeFeatures, NeedsTheProcessorsBitAndTheOperatingSystemsRegisterState) {
    constexpr std::uint32_t kFmaBit = 1u << 12, kOsxsave = 1u << 27, kAvx = 1u << 28;
    constexpr std::uint32_t kAvx2Bit = 1u << 5, kAvx512fBit = 1u << 16;
    // Bits 1 and 2 are the SSE and AVX state; bits 5 to 7 add the AVX-512 mask and upper register
    // state. kZmm includes kYmm, so saved zmm state implies saved ymm state.
    constexpr std::uint64_t kYmm = 0b110, kZmm = 0b1110'0110;
    constexpr std::uint32_t kAll1 = kFmaBit | kOsxsave | kAvx;
    struct Case {
        const char* name;
        CpuidReport report;
        FeatureWord expected;
    };
    // The failing rows each take one condition away. With highest leaf 6 the leaf 7 bits are set
    // but must be ignored, so only FMA from leaf 1 survives. With state 0b010 only SSE registers
    // are saved, which rules out all three features. With kYmm only AVX-512F drops out.
    const Case cases[] = {
        {"nothing", {1, 0, 0, 0}, kFeaturesKnown},
        {"avx2 and fma, saved", {7, kAll1, kAvx2Bit, kYmm}, kFeaturesKnown | kAvx2 | kFma},
        {"everything",
         {13, kAll1, kAvx2Bit | kAvx512fBit, kZmm},
         kFeaturesKnown | kAvx2 | kFma | kAvx512f},
        {"no OSXSAVE", {13, kFmaBit | kAvx, kAvx2Bit | kAvx512fBit, kZmm}, kFeaturesKnown},
        {"ymm state not saved", {13, kAll1, kAvx2Bit | kAvx512fBit, 0b010}, kFeaturesKnown},
        {"zmm state not saved",
         {13, kAll1, kAvx2Bit | kAvx512fBit, kYmm},
         kFeaturesKnown | kAvx2 | kFma},
        {"no leaf 7", {6, kAll1, kAvx2Bit | kAvx512fBit, kZmm}, kFeaturesKnown | kFma},
        {"avx2 without fma", {7, kOsxsave | kAvx, kAvx2Bit, kYmm}, kFeaturesKnown | kAvx2},
        {"fma without avx", {7, kOsxsave | kFmaBit, kAvx2Bit, kYmm}, kFeaturesKnown},
    };
    for (const auto& [name, report, expected] : cases) {
        EXPECT_EQ(decode_features(report), expected) << name;
    }
}

TEST(ProcessorFeatures, AgreeWithTheCompilersDetectionAndStayCached) {
    // Must come before the cache is read below, since this call is what guarantees that the cache
    // is filled.
    const FeatureWord features = processor_features();
    EXPECT_NE(features & kFeaturesKnown, 0u);
    EXPECT_EQ((features & kAvx512f) != 0, __builtin_cpu_supports("avx512f") != 0);
    EXPECT_EQ((features & kAvx2) != 0, __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ((features & kFma) != 0, __builtin_cpu_supports("fma") != 0);
    EXPECT_EQ(detail::feature_cache.load(), features);
    // A fresh detection has to reproduce the cached word bit for bit.
    EXPECT_EQ(detect_processor_features(), features);
}

TEST(SelectingEntries, PassArgumentsAndResultsThrough) {
    const std::vector<float> a = {1.0f, 2.0f, 3.0f};
    const std::vector<float> b = {4.0f, 5.0f, 6.0f};
    // 1 * 4 + 2 * 5 + 3 * 6 = 32, small integers that are exact in any order, so the check holds
    // whichever instance runs.
    EXPECT_EQ(dispatch_dot(a, b), 32.0f);
    EXPECT_EQ(dispatch_dot(a, std::span(b).first(2)), std::unexpected(KernelStatus::Refused));
    std::vector<float> y = {1.0f, 1.0f, 1.0f};
    EXPECT_EQ(dispatch_axpy(a, y, 2.0f), KernelStatus::Done);
    EXPECT_EQ(y, (std::vector<float>{3.0f, 5.0f, 7.0f}));
    std::vector<float> c(2, 0.0f);
    // One row, two columns and depth 1 use just a[0] and b[0..2), giving {4, 5}. The longer
    // operands are accepted.
    EXPECT_EQ(dispatch_tiled_gemm(a, b, c, 1, 2, 1), KernelStatus::Done);
    EXPECT_EQ(c, (std::vector<float>{4.0f, 5.0f}));
    // Builds on the c left by the product above: 4 + (1 * 4 + 2 * 5) = 18. With a single row, c[1]
    // keeps its 5.
    EXPECT_EQ(dispatch_gemv_strided(a, b, c, 1, 2, 2), KernelStatus::Done);
    EXPECT_EQ(c, (std::vector<float>{18.0f, 5.0f}));
}

TEST(SelectingEntries, RunTheInstanceTheRuleSelects) {
    const Instance selected = select_instance(processor_features());
    const Variant* variants[] = {&portable_variant(), &avx2_variant(), &avx512_variant()};
    // Dereferencing the search result relies on one of the three rows carrying the selected
    // instance.
    const Variant& expected =
        **std::find_if(std::begin(variants), std::end(variants),
                       [&](const Variant* variant) { return variant->instance == selected; });
    // Sizes whose results depend on the lane count and the reduction order.
    for (const std::size_t n : {37, 1001}) {
        const auto a = test_support::random_floats(n, 31);
        const auto b = test_support::random_floats(n, 32);
        const float got = dispatch_dot(a, b).value();
        EXPECT_TRUE(test_support::same_bits(got, expected.dot(a, b).value()))
            << expected.name << " n = " << n;
        std::vector<float> y(n, 0.5f), y_expected(n, 0.5f);
        // One row of n columns gives y[j] = 0.5 + a[j] * b[0], so results differ by lane count
        // only where the fused part ends. For n = 1001 that is at 1000 with 4 or 8 lanes and at
        // 992 with 16.
        ASSERT_EQ(dispatch_gemv_transpose_strided(a, b, y, 1, n, n), KernelStatus::Done);
        ASSERT_EQ(expected.gemv_transpose_strided(a, b, y_expected, 1, n, n), KernelStatus::Done);
        test_support::expect_same_bits(y, y_expected, expected.name);
    }
}

}  // namespace
