// The extended-exponent matrix's product, elimination and substitutions against plain loops over
// the stated arithmetic of their sums (test_support/wide_sum.hpp), bit for bit: every sum over all
// k, one entry at a time, where the matrix's operations tile, skip the terms outside the operands'
// non-zero ranges and spread over threads. Orders around the tile and vector widths and past the
// parallel threshold; dense, triangular, block triangular, banded and zero-line patterns;
// exponents over ±3000, sums that cancel to subnormals and to zero, and entries at the exponent
// limits (in products only: no diagonal dominates them).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "exponential_extended_matrix.hpp"
#include "test_support/wide_sum.hpp"

namespace exponential_extended_matrix {

namespace extended = omnar_ops::exponential::extended;
using extended::ExtendedFloat;
using extended::ExtendedMatrix;

// ---- the stated arithmetic ---------------------------------------------------------------------

ExtendedFloat entry(double value, double exponent) {
    return test_support::wide_number(value, exponent, extended::EXPONENT_LIMIT);
}

ExtendedFloat reference_sum(ExtendedFloat start, double sign, const std::vector<ExtendedFloat>& a,
                            const std::vector<ExtendedFloat>& b) {
    return test_support::wide_sum(start, sign, a, b, extended::EXPONENT_LIMIT);
}

std::vector<ExtendedFloat> row(const ExtendedMatrix& m, std::size_t i, std::size_t from,
                               std::size_t to) {
    std::vector<ExtendedFloat> out;
    for (std::size_t k = from; k < to; ++k) out.push_back(m.at(i, k));
    return out;
}

std::vector<ExtendedFloat> column(const ExtendedMatrix& m, std::size_t j, std::size_t from,
                                  std::size_t to) {
    std::vector<ExtendedFloat> out;
    for (std::size_t k = from; k < to; ++k) out.push_back(m.at(k, j));
    return out;
}

ExtendedMatrix reference_product(const ExtendedMatrix& p, const ExtendedMatrix& q,
                                 const ExtendedMatrix* start) {
    ExtendedMatrix out(p.n);
    for (std::size_t i = 0; i < p.n; ++i)
        for (std::size_t j = 0; j < p.n; ++j)
            out.set(i, j,
                    reference_sum(start ? start->at(i, j) : ExtendedFloat{}, 1, row(p, i, 0, p.n),
                                  column(q, j, 0, p.n)));
    return out;
}

void reference_factor(ExtendedMatrix& d) {
    const std::size_t n = d.n;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t depth = std::min(i, j);
            const ExtendedFloat s =
                reference_sum(d.at(i, j), -1, row(d, i, 0, depth), column(d, j, 0, depth));
            d.set(i, j, i > j ? extended::quotient(s, d.at(j, j)) : s);
        }
}

void reference_substitute(const ExtendedMatrix& lu, ExtendedMatrix& b) {
    const std::size_t n = lu.n;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < n; ++i)
            b.set(i, j, reference_sum(b.at(i, j), -1, row(lu, i, 0, i), column(b, j, 0, i)));
        for (std::size_t i = n; i-- > 0;)
            b.set(i, j,
                  extended::quotient(
                      reference_sum(b.at(i, j), -1, row(lu, i, i + 1, n), column(b, j, i + 1, n)),
                      lu.at(i, i)));
    }
}

// ---- matrices ----------------------------------------------------------------------------------

enum class Pattern { Dense, Upper, Lower, BlockUpper, Band, ZeroLines, Cancelling, AtTheLimits };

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
ExtendedMatrix matrix(std::size_t n, Pattern pattern, std::uint32_t seed, bool dominant) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> mantissa(-2.0, 2.0);
    std::uniform_int_distribution<int> exponent(-3000, 3000);
    std::uniform_int_distribution<int> small(-3, 3);
    std::bernoulli_distribution coin(0.5);
    ExtendedMatrix m(n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (!kept(pattern, n, i, j)) continue;
            ExtendedFloat x;
            if (pattern == Pattern::Cancelling)
                x = entry((coin(random) ? 1.0 : -1.0) * (coin(random) ? 1.0 : 1.0 + 0x1p-52),
                          small(random));
            else if (pattern == Pattern::AtTheLimits)
                x = entry(mantissa(random),
                          (coin(random) ? 1 : -1) * (extended::EXPONENT_LIMIT - small(random) - 3));
            else
                x = entry(mantissa(random), exponent(random));
            m.set(i, j, x);
        }
    if (dominant)
        for (std::size_t i = 0; i < n; ++i) m.set(i, i, entry(3.0, 4000));
    return m;
}

// ---- cases -------------------------------------------------------------------------------------

using KernelCase = std::tuple<std::size_t, Pattern>;

// Entry by entry, the mantissa's and the exponent's bits: a zero is +0 at ZERO_EXPONENT.
void expect_same(const ExtendedMatrix& got, const ExtendedMatrix& expected,
                 const std::string& what) {
    for (std::size_t x = 0; x < got.mantissa.size(); ++x) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got.mantissa[x]),
                  std::bit_cast<std::uint64_t>(expected.mantissa[x]))
            << what << " entry " << x << ": " << got.mantissa[x] << " against "
            << expected.mantissa[x];
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got.exponent[x]),
                  std::bit_cast<std::uint64_t>(expected.exponent[x]))
            << what << " entry " << x << ": " << got.exponent[x] << " against "
            << expected.exponent[x];
    }
}

class ExtendedProducts : public ::testing::TestWithParam<KernelCase> {};

TEST_P(ExtendedProducts, SumEveryTermAtTheScaleOfTheLargest) {
    const auto [n, pattern] = GetParam();
    const auto p = matrix(n, pattern, 1, false), q = matrix(n, pattern, 2, false);
    const auto start = matrix(n, Pattern::Dense, 5, false);
    expect_same(extended::product(p, q), reference_product(p, q, nullptr), "product");
    expect_same(extended::product(p, q, &start), reference_product(p, q, &start),
                "product from a start");
}

class ExtendedEliminations : public ::testing::TestWithParam<KernelCase> {};

TEST_P(ExtendedEliminations, FactorsAndSubstitutionsFollowThePlainLoops) {
    const auto [n, pattern] = GetParam();
    auto lu = matrix(n, pattern, 3, true), expected_lu = lu;
    extended::factor_dominant(lu);
    reference_factor(expected_lu);
    expect_same(lu, expected_lu, "factors");
    auto b = matrix(n, pattern, 4, false), expected_b = b;
    extended::substitute(lu, b);
    reference_substitute(lu, expected_b);
    expect_same(b, expected_b, "solution");
}

const auto ORDERS = ::testing::Values(1, 2, 3, 5, 8, 9, 13, 17, 33, 64, 67);

std::string kernel_case_name(const ::testing::TestParamInfo<KernelCase>& info) {
    return pattern_name(std::get<1>(info.param)) + std::to_string(std::get<0>(info.param));
}

// Every pattern for the products; the eliminations leave out the last, AtTheLimits: no diagonal
// dominates entries at the exponent limits.
constexpr Pattern PATTERNS[] = {Pattern::Dense,      Pattern::Upper,     Pattern::Lower,
                                Pattern::BlockUpper, Pattern::Band,      Pattern::ZeroLines,
                                Pattern::Cancelling, Pattern::AtTheLimits};

INSTANTIATE_TEST_SUITE_P(Shapes, ExtendedProducts,
                         ::testing::Combine(ORDERS, ::testing::ValuesIn(PATTERNS)),
                         kernel_case_name);

INSTANTIATE_TEST_SUITE_P(Shapes, ExtendedEliminations,
                         ::testing::Combine(ORDERS, ::testing::ValuesIn(std::begin(PATTERNS),
                                                                        std::end(PATTERNS) - 1)),
                         kernel_case_name);

TEST(ExtendedEntries, SumsAndQuotientsAcrossTheRange) {
    // Exact where double is exact, at any exponent.
    EXPECT_EQ(extended::sum(entry(1.5, 7000), entry(1.0, 6999)).mantissa, 1.0);
    EXPECT_EQ(extended::sum(entry(1.5, 7000), entry(1.0, 6999)).exponent, 7001);
    EXPECT_EQ(extended::quotient(entry(1.0, 10), entry(1.5, -10)).mantissa, 4.0 / 3.0);
    EXPECT_EQ(extended::quotient(entry(1.0, 10), entry(1.5, -10)).exponent, 19);
    EXPECT_EQ(extended::sum(entry(1.0, 0), entry(-1.0, 0)).mantissa, 0.0);
    EXPECT_EQ(extended::sum(entry(1.0, -3000), entry(-1.0 - 0x1p-52, -3000)).exponent, -3052);
    // Beyond the limits: held at the top, zero at the bottom.
    EXPECT_EQ(extended::normalized(1.5, extended::EXPONENT_LIMIT + 5).exponent,
              extended::EXPONENT_LIMIT);
    EXPECT_EQ(extended::normalized(1.5, extended::EXPONENT_LIMIT + 5).mantissa, 1.5);
    EXPECT_EQ(extended::normalized(1.5, -extended::EXPONENT_LIMIT - 5).mantissa, 0.0);
    EXPECT_EQ(extended::normalized(0x1p-1074, 0).exponent, -1074);
}

}  // namespace exponential_extended_matrix
