// The wide kernels against plain loops over the stated arithmetic of their sums
// (test_support/wide_sum.hpp), bit for bit: every sum over all k, one entry at a time, where the
// kernels tile, skip the terms outside the operands' non-zero ranges and spread over threads.
// Orders around the tile and vector widths and past the parallel threshold; dense, triangular,
// block triangular, banded and zero-line patterns; exponents over ±3000, sums that cancel to
// subnormals and to zero, and entries at the exponent limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "exponential_wide_kernels.hpp"
#include "test_support/wide_sum.hpp"

namespace exponential_wide_kernels {

namespace wide = omnar_ops::exponential::wide;
using wide::Wide;
using wide::WideMatrix;

// ---- the stated arithmetic
// -------------------------------------------------------------------------

Wide entry(double value, double exponent) {
    // Builds test values through the support code's own arithmetic, so an input does not depend on
    // the kernels under test.
    const auto x = test_support::wide_number(value, exponent, wide::EXPONENT_LIMIT);
    // A zero result collapses to the default Wide, so a zero has a single form whatever exponent
    // was asked for.
    return x.mantissa == 0.0 ? Wide{} : Wide{x.mantissa, x.exponent};
}

// Converts the operands to the support type and leaves the whole sum to test_support::wide_sum.
// Entries of a and b pair up by index, so callers pass ranges of equal length; both may be empty,
// as at the first row or column of an elimination.
Wide reference_sum(Wide start, double sign, const std::vector<Wide>& a,
                   const std::vector<Wide>& b) {
    const auto number = [](Wide x) { return test_support::WideNumber{x.mantissa, x.exponent}; };
    std::vector<test_support::WideNumber> as, bs;
    for (Wide x : a) as.push_back(number(x));
    for (Wide x : b) bs.push_back(number(x));
    const auto x = test_support::wide_sum(number(start), sign, as, bs, wide::EXPONENT_LIMIT);
    return x.mantissa == 0.0 ? Wide{} : Wide{x.mantissa, x.exponent};
}

// Reads the half-open range [from, to) of row i; from == to gives an empty vector, which the
// substitutions rely on at their first step.
std::vector<Wide> row(const WideMatrix& m, std::size_t i, std::size_t from, std::size_t to) {
    std::vector<Wide> out;
    for (std::size_t k = from; k < to; ++k) out.push_back(m.at(i, k));
    return out;
}

std::vector<Wide> column(const WideMatrix& m, std::size_t j, std::size_t from, std::size_t to) {
    std::vector<Wide> out;
    for (std::size_t k = from; k < to; ++k) out.push_back(m.at(k, j));
    return out;
}

// Each entry is one full sum over k = 0 to n − 1, zero terms included. A null start begins every
// sum from the default Wide.
WideMatrix reference_product(const WideMatrix& p, const WideMatrix& q, const WideMatrix* start) {
    WideMatrix out(p.n);
    for (std::size_t i = 0; i < p.n; ++i)
        for (std::size_t j = 0; j < p.n; ++j)
            out.set(i, j,
                    reference_sum(start ? start->at(i, j) : Wide{}, 1, row(p, i, 0, p.n),
                                  column(q, j, 0, p.n)));
    return out;
}

// Factors in place without pivoting. Row-major order matters: entry (i, j) reads factors to its
// left in row i and above it in column j, which are already final. For i = 2, j = 1 the depth is
// 1, so s = d(2,0) − l(2,0)·u(0,1) with l(2,0) already stored in d, and the d(1,1) it is divided
// by was finished in row 1.
void reference_factor(WideMatrix& d) {
    const std::size_t n = d.n;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t depth = std::min(i, j);
            const Wide s =
                reference_sum(d.at(i, j), -1, row(d, i, 0, depth), column(d, j, 0, depth));
            d.set(i, j, i > j ? wide::quotient(s, d.at(j, j)) : s);
        }
}

// Solves in place, one column of b at a time. The forward pass does not divide, because L's
// diagonal is an implied 1 and the stored diagonal belongs to U.
void reference_substitute(const WideMatrix& lu, WideMatrix& b) {
    const std::size_t n = lu.n;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < n; ++i)
            b.set(i, j, reference_sum(b.at(i, j), -1, row(lu, i, 0, i), column(b, j, 0, i)));
        // Backward pass over U: row i needs the solved rows i + 1 to n − 1. The
        // test-then-decrement form visits n − 1 down to 0 without wrapping the unsigned index.
        for (std::size_t i = n; i-- > 0;)
            b.set(i, j,
                  wide::quotient(
                      reference_sum(b.at(i, j), -1, row(lu, i, i + 1, n), column(b, j, i + 1, n)),
                      lu.at(i, i)));
    }
}

// ---- matrices
// -----------------------------------------------------------------------------------------

enum class Pattern { Dense, Upper, Lower, BlockUpper, Band, ZeroLines, Cancelling, AtTheLimits };

// These strings become part of the test names, so they must stay distinct and purely alphanumeric.
const char* pattern_name(Pattern p) {
    switch (p) {
        case Pattern::Dense: return "Dense";
        case Pattern::Upper: return "Upper";
        case Pattern::Lower: return "Lower";
        case Pattern::BlockUpper: return "BlockUpper";
        case Pattern::Band: return "Band";
        case Pattern::ZeroLines: return "ZeroLines";
        case Pattern::Cancelling: return "Cancelling";
        case Pattern::AtTheLimits: return "AtTheLimits";
    }
    return "?";
}

// Decides whether entry (i, j) is filled. BlockUpper works in blocks of 3, so (4, 3) is kept
// although it lies below the diagonal, while (3, 2) is not. Band keeps two diagonals below and
// three above, written with additions so that no unsigned index goes below zero. ZeroLines clears
// rows 2, 7, 12 and so on, columns 3, 10 and so on, and the last row; at n = 1 that leaves
// nothing.
bool kept(Pattern pattern, std::size_t n, std::size_t i, std::size_t j) {
    switch (pattern) {
        case Pattern::Upper: return j >= i;
        case Pattern::Lower: return j <= i;
        case Pattern::BlockUpper: return j / 3 >= i / 3;
        case Pattern::Band: return j + 2 >= i && j <= i + 3;
        case Pattern::ZeroLines: return i % 5 != 2 && j % 7 != 3 && i != n - 1;
        default: return true;
    }
}

// Entries of exponents over ±3000 where the pattern keeps them, a diagonal that dominates its row
// when `dominant`. Cancelling: mantissas ±1 and ±(1 + 2^-52) of one exponent, so sums cancel to
// zero and to subnormals of the scale. AtTheLimits: exponents at and next to ±EXPONENT_LIMIT.
WideMatrix matrix(std::size_t n, Pattern pattern, std::uint32_t seed, bool dominant) {
    // The fixed seed makes runs repeatable; kernel and reference receive the same matrix, so a
    // check does not hang on particular draws.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
    std::uniform_int_distribution<int> exponent(-3000, 3000);
    std::uniform_int_distribution<int> small(-3, 3);
    std::bernoulli_distribution coin(0.5);
    WideMatrix m(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            // A skipped entry consumes no random draws, so the same seed places different values
            // under different patterns.
            if (!kept(pattern, n, i, j)) continue;
            Wide x;
            if (pattern == Pattern::Cancelling)
                x = entry((coin(random) ? 1.0 : -1.0) * (coin(random) ? 1.0 : 1.0 + 0x1p-52),
                          small(random));
            else if (pattern == Pattern::AtTheLimits)
                x = entry(mantissa(random),
                          (coin(random) ? 1 : -1) * (wide::EXPONENT_LIMIT - small(random) - 3));
            else
                x = entry(mantissa(random), exponent(random));
            m.set(i, j, x);
        }
    // Overwrites the whole diagonal with 3·2^4000, including places the pattern left out, so no
    // pivot starts as zero. Other entries stay below about 2^3001, a factor of roughly 2^1000
    // less.
    if (dominant)
        for (std::size_t i = 0; i < n; ++i) m.set(i, i, entry(3.0, 4000));
    return m;
}

// ---- cases
// ----------------------------------------------------------------------------------------------

using KernelCase = std::tuple<std::size_t, Pattern>;

class WideKernels : public ::testing::TestWithParam<KernelCase> {};

// Compares stored mantissas and exponents without tolerance. A zero's exponent carries no value
// and is not compared. The assertions end only this function, so a calling test goes on to its
// next check.
void expect_same(const WideMatrix& got, const WideMatrix& expected, const std::string& what) {
    for (std::size_t x = 0; x < got.mantissa.size(); ++x) {
        ASSERT_EQ(got.mantissa[x], expected.mantissa[x]) << what << " entry " << x;
        if (expected.mantissa[x] != 0.0) {
            ASSERT_EQ(got.exponent[x], expected.exponent[x]) << what << " entry " << x;
        }
    }
}

TEST_P(WideKernels, ProductSumsEveryTermAtTheScaleOfTheLargest) {
    const auto [n, pattern] = GetParam();
    const auto p = matrix(n, pattern, 1, false), q = matrix(n, pattern, 2, false);
    // The start is dense whatever the pattern, so entries whose terms are all zero must still
    // return their start value.
    const auto start = matrix(n, Pattern::Dense, 5, false);
    expect_same(wide::product(p, q), reference_product(p, q, nullptr), "product");
    expect_same(wide::product(p, q, &start), reference_product(p, q, &start),
                "product from a start");
}

TEST_P(WideKernels, EliminationAndSubstitutionsFollowThePlainLoops) {
    const auto [n, pattern] = GetParam();
    if (pattern == Pattern::AtTheLimits)
        GTEST_SKIP() << "no diagonal dominates entries at the limits";
    // Two copies of one matrix: the kernel overwrites the first, the plain loops the second.
    auto lu = matrix(n, pattern, 3, true), expected_lu = lu;
    wide::factor_dominant(lu);
    reference_factor(expected_lu);
    expect_same(lu, expected_lu, "factors");
    auto b = matrix(n, pattern, 4, false), expected_b = b;
    // Both solves use the kernel's factors, so this comparison concerns substitution alone, even
    // if the factors differed above.
    wide::substitute(lu, b);
    reference_substitute(lu, expected_b);
    expect_same(b, expected_b, "solution");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WideKernels,
    ::testing::Combine(::testing::Values(1, 2, 3, 5, 8, 9, 13, 17, 33, 64, 67),
                       ::testing::Values(Pattern::Dense, Pattern::Upper, Pattern::Lower,
                                         Pattern::BlockUpper, Pattern::Band, Pattern::ZeroLines,
                                         Pattern::Cancelling, Pattern::AtTheLimits)),
    [](const ::testing::TestParamInfo<KernelCase>& info) {
        // Gives names such as BlockUpper17, one for each pair of pattern and order.
        return pattern_name(std::get<1>(info.param)) + std::to_string(std::get<0>(info.param));
    });

TEST(WideEntries, SumsAndQuotientsAcrossTheRange) {
    // Exact where double is exact, at any exponent.
    EXPECT_EQ(wide::sum(entry(1.5, 7000), entry(1.0, 6999)).mantissa, 1.0);
    // 1.0·2^6999 is 0.5·2^7000, so the sum is 2.0·2^7000, which renormalizes to 1.0·2^7001.
    EXPECT_EQ(wide::sum(entry(1.5, 7000), entry(1.0, 6999)).exponent, 7001);
    EXPECT_EQ(wide::quotient(entry(1.0, 10), entry(1.5, -10)).mantissa, 4.0 / 3.0);
    // The quotient is (1/1.5)·2^20; 2/3 lies below 1, so it is stored as 4/3 with the exponent
    // lowered to 19.
    EXPECT_EQ(wide::quotient(entry(1.0, 10), entry(1.5, -10)).exponent, 19);
    EXPECT_EQ(wide::sum(entry(1.0, 0), entry(-1.0, 0)).mantissa, 0.0);
    // The difference is −2^-52 at scale 2^-3000, hence exponent −3052, far below what a plain
    // double can hold.
    EXPECT_EQ(wide::sum(entry(1.0, -3000), entry(-1.0 - 0x1p-52, -3000)).exponent, -3052);
    // Beyond the limits: held at the top, zero at the bottom.
    EXPECT_EQ(wide::normalized(1.5, wide::EXPONENT_LIMIT + 5).exponent, wide::EXPONENT_LIMIT);
    // Only the exponent is held at the limit; the mantissa passes through unchanged.
    EXPECT_EQ(wide::normalized(1.5, wide::EXPONENT_LIMIT + 5).mantissa, 1.5);
    EXPECT_EQ(wide::normalized(1.5, -wide::EXPONENT_LIMIT - 5).mantissa, 0.0);
    // The smallest subnormal double must be normalized too: its exponent is −1074, not that of the
    // smallest normal number.
    EXPECT_EQ(wide::normalized(0x1p-1074, 0).exponent, -1074);
}

}  // namespace exponential_wide_kernels
