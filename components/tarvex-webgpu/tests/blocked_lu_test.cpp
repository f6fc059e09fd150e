// The blocked LU: P·A = L·U across block boundaries, the factors of reference LAPACK (sgetrf)
// where the whole matrix is one block, the backward error of LAPACK's sgetrf where pivots must
// come from below the diagonal block, the componentwise backward error bound where the only
// interchange sits at a block's edge, host and device copies of the factors equal, the input
// untouched, and every refusal with its exact text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "decomposition_support.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_lu.hpp"
#include "test_support/draws.hpp"

namespace tarvex_webgpu {
namespace {

using decomposition::lu::lu_decompose_blocked;
using namespace testing;

Result<GpuLuDecomposition> lu_factors(const std::vector<float>& a, std::size_t n) {
    return lu_decompose_blocked(test_device(), {upload(a), row_major(n, n)});
}

// max |(P·A - L·U)[i][j]| in double.
double residual(const std::vector<float>& a, const GpuLuDecomposition& f) {
    const std::size_t n = f.n;
    const testing::Dense product = testing::packed_lu_product(f.lu.storage(), n);
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j)
            worst = testing::worse(worst,
                                   std::abs(double(a[f.perm[i] * n + j]) - product(i, j)));
    }
    return worst;
}

class BlockedLu : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BlockedLu, ReproducesThePermutedMatrixWithBoundedMultipliers) {
    const std::size_t n = GetParam();
    const std::vector<float> a = testing::well_conditioned(n, 21 + static_cast<unsigned>(n));
    WebGpuBuffer<float> input = upload(a);
    auto f = lu_decompose_blocked(test_device(), {input, row_major(n, n)});
    ASSERT_TRUE(f) << text_of(f.error());
    ASSERT_EQ(f->n, n);
    ASSERT_EQ(f->lu.shape(), (omnar::Shape<2>{n, n}));

    std::vector<std::size_t> sorted = f->perm;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::size_t> identity(n);
    std::iota(identity.begin(), identity.end(), std::size_t{0});
    EXPECT_EQ(sorted, identity);

    // The sign is det P: the parity of the permutation's cycles.
    std::vector<bool> seen(n, false);
    int parity = 1;
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t length = 0;
        for (std::size_t j = i; !seen[j]; j = f->perm[j], ++length) seen[j] = true;
        if (length != 0 && length % 2 == 0) parity = -parity;
    }
    EXPECT_EQ(f->sign, parity);

    EXPECT_LT(residual(a, *f), 1e-6 * double(n) * testing::max_abs(a));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) ASSERT_LE(std::abs(f->lu.storage()[i * n + j]), 1.0F);
    }
    const std::vector<float> device_factors = download(f->device);
    EXPECT_TRUE(std::equal(device_factors.begin(), device_factors.end(), f->lu.storage().begin()));
    EXPECT_EQ(download(input), a);
}

// 1, 2: trivial; 31..33 and 63..65: around half and one block; 127, 128, 130: around two blocks
// with a narrow third; 200: four blocks.
INSTANTIATE_TEST_SUITE_P(Orders, BlockedLu,
                         ::testing::Values(1, 2, 31, 32, 33, 63, 64, 65, 127, 128, 130, 200));

class OneBlockLu : public ::testing::TestWithParam<std::size_t> {};

// Up to 64 the blocked LU is ordinary partial pivoting: the same pivots as reference LAPACK.
TEST_P(OneBlockLu, MatchesLapackPartialPivoting) {
    const std::size_t n = GetParam();
    const std::vector<float> a = testing::random_matrix(n, n, 31 + static_cast<unsigned>(n));
    auto f = lu_factors(a, n);
    ASSERT_TRUE(f) << text_of(f.error());

    const testing::LapackLu lapack = testing::lapack_lu(a, n);
    EXPECT_EQ(f->perm, testing::permutation_from_swaps(lapack.ipiv));
    EXPECT_LT(testing::max_abs_diff(f->lu.storage(), lapack.lu),
              1e-4 * testing::max_abs(lapack.lu));
}

INSTANTIATE_TEST_SUITE_P(Orders, OneBlockLu, ::testing::Values(3, 17, 64));

TEST(BlockedLuCases, EmptyMatrixGivesEmptyFactors) {
    auto f = lu_decompose_blocked(test_device(), {upload(std::vector<float>{}), row_major(0, 0)});
    ASSERT_TRUE(f) << text_of(f.error());
    EXPECT_EQ(f->n, 0U);
    EXPECT_TRUE(f->perm.empty());
    EXPECT_EQ(f->sign, 1);
    EXPECT_EQ(f->lu.shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_EQ(f->device.len, 0U);
}

TEST(BlockedLuCases, SmallFactorsAreExact) {
    auto one = lu_factors({5.0F}, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(std::vector<float>(one->lu.storage().begin(), one->lu.storage().end()),
              std::vector<float>{5.0F});
    EXPECT_EQ(one->perm, std::vector<std::size_t>{0});
    EXPECT_EQ(one->sign, 1);

    auto swap = lu_factors({0.0F, 1.0F, 1.0F, 0.0F}, 2);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->perm, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(swap->sign, -1);
    EXPECT_EQ(download(swap->device), (std::vector<float>{1.0F, 0.0F, 0.0F, 1.0F}));
}

// [[S, I], [I, 0]] with column 5 of the 64 x 64 block S zero: invertible, but no pivot for
// column 5 lies within the leading block.
std::vector<float> singular_leading_block() {
    const std::size_t n = 128;
    std::vector<float> a(n * n, 0.0F);
    const std::vector<float> s = testing::well_conditioned(64, 41);
    for (std::size_t i = 0; i < 64; ++i) {
        for (std::size_t j = 0; j < 64; ++j) a[i * n + j] = j == 5 ? 0.0F : s[i * 64 + j];
        a[i * n + 64 + i] = 1.0F;
        a[(64 + i) * n + i] = 1.0F;
    }
    return a;
}

// A random n x n matrix whose leading 64 x 64 block is scaled by 1e-6: pivots taken inside that
// block would be tiny and their multipliers huge.
std::vector<float> small_leading_block(std::size_t n, unsigned seed) {
    std::vector<float> a = testing::random_matrix(n, n, seed);
    for (std::size_t i = 0; i < 64; ++i)
        for (std::size_t j = 0; j < 64; ++j) a[i * n + j] *= 1e-6F;
    return a;
}

// Rows graded from 1 to 1e-12 in reverse order: every pivot lies at the bottom of its column.
std::vector<float> graded_rows(std::size_t n, unsigned seed) {
    std::vector<float> a = testing::random_matrix(n, n, seed);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            a[i * n + j] *=
                static_cast<float>(std::pow(10.0, -12.0 * double(n - 1 - i) / double(n - 1)));
    return a;
}

// ||P·A - L·U||_F / ||A||_F in double, for packed factors and a row permutation.
double backward_error(const std::vector<float>& a, std::span<const float> lu,
                      std::span<const std::size_t> perm, std::size_t n) {
    const testing::Dense product = testing::packed_lu_product(lu, n);
    double residual = 0.0, norm = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const double entry = a[perm[i] * n + j];
            residual += (entry - product(i, j)) * (entry - product(i, j));
            norm += entry * entry;
        }
    }
    return std::sqrt(residual / norm);
}

struct PivotingCase {
    const char* name;
    std::vector<float> a;
    std::size_t n;
};

class BlockedLuPivoting : public ::testing::TestWithParam<PivotingCase> {};

// Pivots come from the whole remaining column: the factors exist, their multipliers are bounded
// by 1, and their backward error is LAPACK's (sgetrf on the same float32 data), within a small
// factor.
TEST_P(BlockedLuPivoting, MatchesLapackBackwardError) {
    const PivotingCase& c = GetParam();
    const std::size_t n = c.n;
    auto f = lu_factors(c.a, n);
    ASSERT_TRUE(f) << text_of(f.error());

    const testing::LapackLu lapack = testing::lapack_lu(c.a, n);
    const double ours = backward_error(c.a, f->lu.storage(), f->perm, n);
    const double reference =
        backward_error(c.a, lapack.lu, testing::permutation_from_swaps(lapack.ipiv), n);
    EXPECT_LT(ours, 4.0 * std::max(reference, double(std::numeric_limits<float>::epsilon())))
        << "LAPACK " << reference;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) ASSERT_LE(std::abs(f->lu.storage()[i * n + j]), 1.0F);
    }
    const std::vector<float> device_factors = download(f->device);
    EXPECT_TRUE(std::equal(device_factors.begin(), device_factors.end(), f->lu.storage().begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, BlockedLuPivoting,
    ::testing::Values(PivotingCase{"singular_leading_block", singular_leading_block(), 128},
                      PivotingCase{"small_leading_block", small_leading_block(128, 51), 128},
                      PivotingCase{"small_leading_block_three_blocks", small_leading_block(170, 52),
                                   170},
                      PivotingCase{"graded_rows", graded_rows(150, 53), 150},
                      PivotingCase{"random", testing::random_matrix(200, 200, 54), 200}),
    [](const auto& info) { return std::string(info.param.name); });

// One interchange at a chosen pivot, and none elsewhere: A = Π·L·U with Π exchanging rows p and
// q > p, L unit lower triangular and U upper triangular with a diagonal in [1, 2], their other
// entries in [-1/n, 1/n]. Up to pivot p every column's largest entry lies on the diagonal (the
// entries below it are l·u_jj); at p, row q holds u_pp and row p only l_qp·u_pp, so partial
// pivoting exchanges them and, the rows back in L·U's order, exchanges nothing after. Small
// off-diagonal entries keep L and U well conditioned (random triangular matrices with entries of
// order 1 are exponentially ill conditioned), so the rounding of A and of the elimination moves
// these entries by O(n·eps), far inside the gap between 1/n and 1.
struct InterchangeCase {
    const char* name;
    std::size_t n, p, q;
};

std::vector<float> one_interchange(const InterchangeCase& c, unsigned seed) {
    const std::size_t n = c.n;
    const float spread = 1.0F / static_cast<float>(n);
    const std::vector<float> below = testing::uniform_real(n * n, seed, -spread, spread);
    const std::vector<float> above = testing::uniform_real(n * n, seed + 1, -spread, spread);
    const std::vector<float> diagonal = testing::uniform_real(n, seed + 2, 1.0F, 2.0F);
    testing::Dense l = testing::identity(n), u{n, n, std::vector<double>(n * n, 0.0)};
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < i; ++j) l.v[i * n + j] = below[i * n + j];
        u.v[i * n + i] = diagonal[i];
        for (std::size_t j = i + 1; j < n; ++j) u.v[i * n + j] = above[i * n + j];
    }
    const testing::Dense product = l * u;
    std::vector<float> a(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t from = i == c.p ? c.q : i == c.q ? c.p : i;
        for (std::size_t j = 0; j < n; ++j) a[i * n + j] = static_cast<float>(product(from, j));
    }
    return a;
}

// max over the entries of |(P·A - L·U)[i][j]| / (gamma_n·(|L|·|U|)[i][j]): Gaussian elimination
// in any order of its inner products (the panel on the host, the band solve and the GEMM on the
// device) gives P·A + dA = L·U with |dA| <= gamma_n·|L|·|U|, gamma_n = n·u / (1 - n·u), u = 2^-24
// (Higham, Accuracy and Stability of Numerical Algorithms, Theorem 9.3 with Lemma 8.4).
double componentwise_backward_fraction(const std::vector<float>& a, const GpuLuDecomposition& f) {
    const std::size_t n = f.n;
    const std::span<const float> lu = f.lu.storage();
    const testing::Dense product = testing::packed_lu_product(lu, n);
    const double nu = double(n) * 0x1p-24;
    const double gamma = nu / (1.0 - nu);
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            double magnitude = 0.0;  // (|L|·|U|)[i][j]
            for (std::size_t l = 0; l <= std::min(i, j); ++l)
                magnitude += (l == i ? 1.0 : std::abs(double(lu[i * n + l]))) *
                             std::abs(double(lu[l * n + j]));
            const double error = std::abs(double(a[f.perm[i] * n + j]) - product(i, j));
            worst = testing::worse(worst, testing::fraction_of(error, gamma * magnitude));
        }
    }
    return worst;
}

class BlockedLuOneInterchange : public ::testing::TestWithParam<InterchangeCase> {};

// The device exchanges a block's rows in the columns outside its panel, and only if the block has
// an interchange at all: each case's only interchange sits at an edge of the 64-column blocks.
TEST_P(BlockedLuOneInterchange, ExchangesEveryColumnWithinTheBackwardErrorBound) {
    const InterchangeCase& c = GetParam();
    std::vector<std::size_t> swapped(c.n);
    std::iota(swapped.begin(), swapped.end(), std::size_t{0});
    std::swap(swapped[c.p], swapped[c.q]);
    testing::Margins margins("BlockedLuOneInterchange", c.name);
    for (std::size_t draw = 0; draw < testing::draws(2); ++draw) {
        const std::vector<float> a = one_interchange(c, 71 + 3 * static_cast<unsigned>(draw));
        auto f = lu_factors(a, c.n);
        ASSERT_TRUE(f) << text_of(f.error());
        ASSERT_EQ(f->perm, swapped) << "draw " << draw;
        EXPECT_EQ(f->sign, -1);
        margins.record_fraction("componentwise", componentwise_backward_fraction(a, *f),
                                std::to_string(draw));
    }
}

// Blocks of 64 pivots: 0..63, 64..127, 128..191, then a partial block.
INSTANTIATE_TEST_SUITE_P(
    Edges, BlockedLuOneInterchange,
    ::testing::Values(InterchangeCase{"first_pivot_of_the_first_block", 130, 0, 1},
                      InterchangeCase{"first_pivot_into_the_next_block", 130, 0, 100},
                      InterchangeCase{"last_pivot_of_the_first_block", 70, 63, 64},
                      InterchangeCase{"last_pivot_into_the_last_row", 70, 63, 69},
                      InterchangeCase{"first_pivot_of_the_second_block", 130, 64, 65},
                      InterchangeCase{"last_pivot_of_the_second_block", 130, 127, 128},
                      InterchangeCase{"last_pivot_of_a_middle_block", 200, 191, 199},
                      InterchangeCase{"last_exchange_of_the_partial_block", 70, 68, 69}),
    [](const auto& info) { return std::string(info.param.name); });

// A random matrix with awkward entries: rows scaled across float32's range (2^-60 .. 2^60), -0
// and subnormals scattered (on diagonals, so no column is left without a pivot).
std::vector<float> awkward_entries(std::size_t n, unsigned seed) {
    std::vector<float> a = testing::random_matrix(n, n, seed);
    for (std::size_t i = 0; i < n; ++i) {
        const float scale = std::ldexp(1.0F, static_cast<int>(i * 37 % 121) - 60);
        for (std::size_t j = 0; j < n; ++j) {
            float& x = a[i * n + j];
            x *= scale;
            if ((3 * i + j) % 7 == 5) x = -0.0F;
            if ((i + 5 * j) % 11 == 4) x = std::numeric_limits<float>::denorm_min();
        }
    }
    return a;
}

class BlockedLuAgainstPrevious : public ::testing::TestWithParam<std::size_t> {};

// `lu` splits the host copy of the packed factors where it used to read the device copy back:
// the two are the same bits (-0 and subnormals included) around and across block boundaries.
TEST_P(BlockedLuAgainstPrevious, HostFactorsAreTheDeviceFactorsBitForBit) {
    const std::size_t n = GetParam();
    const std::vector<float> a = awkward_entries(n, 61 + static_cast<unsigned>(n));
    auto f = lu_factors(a, n);
    ASSERT_TRUE(f) << text_of(f.error());
    EXPECT_EQ(testing::bits_of(f->lu.storage()), testing::bits_of(download(f->device)));
}

INSTANTIATE_TEST_SUITE_P(Orders, BlockedLuAgainstPrevious,
                         ::testing::Values(1, 2, 63, 64, 65, 129, 150));

// Column 70 of an invertible matrix zeroed: singular, and the second block's panel finds that
// column (its sixth) exactly zero however far down it looks.
std::vector<float> zero_column(std::size_t n, std::size_t column) {
    std::vector<float> a = testing::well_conditioned(n, 43);
    for (std::size_t i = 0; i < n; ++i) a[i * n + column] = 0.0F;
    return a;
}

std::vector<float> with_entry(std::vector<float> a, std::size_t at, float value) {
    a[at] = value;
    return a;
}

// The non-finite scan covers the panel being factored (every remaining row of the block's
// columns); an entry right of it reaches a later panel through the GEMM and is reported there,
// counted within that panel: (3, 7) is entry 3 * 64 + 7 of the first panel, (90, 3) entry
// 90 * 64 + 3, (70, 70) entry 6 * 36 + 6 of the second.
INSTANTIATE_TEST_SUITE_P(
    BlockedLu, DecompositionFailure,
    ::testing::Values(
        FailureCase{"zero_column", failure_of(lu_decompose_blocked), zero_column(100, 70),
                    row_major(100, 100),
                    "kernel dispatch failed: LU panel factorisation failed: pivot column 6 is "
                    "exactly zero"},
        FailureCase{
            "nan_in_first_block", failure_of(lu_decompose_blocked),
            with_entry(testing::well_conditioned(100, 43), 3 * 100 + 7, kNaN), row_major(100, 100),
            "kernel dispatch failed: LU panel factorisation failed: entry 199 is non-finite (NaN)"},
        FailureCase{"nan_below_first_block", failure_of(lu_decompose_blocked),
                    with_entry(testing::well_conditioned(100, 43), 90 * 100 + 3, kNaN),
                    row_major(100, 100),
                    "kernel dispatch failed: LU panel factorisation failed: entry 5763 is "
                    "non-finite (NaN)"},
        FailureCase{
            "infinity_in_second_block", failure_of(lu_decompose_blocked),
            with_entry(testing::well_conditioned(100, 43), 70 * 100 + 70, kInf),
            row_major(100, 100),
            "kernel dispatch failed: LU panel factorisation failed: entry 222 is non-finite (inf)"},
        FailureCase{
            "not_square", failure_of(lu_decompose_blocked), std::vector<float>(6, 1.0F),
            row_major(2, 3),
            "kernel dispatch failed: Decomposition requires a square matrix, got shape [2, 3]"},
        FailureCase{"transposed_view",
                    failure_of(lu_decompose_blocked),
                    std::vector<float>(9, 1.0F),
                    {{3, 3}, {1, 3}, 0},
                    "kernel dispatch failed: LU blocked decomposition requires a dense "
                    "C-contiguous zero-offset "
                    "operand; got shape [3, 3], strides [1, 3], offset 0 — materialize the view "
                    "first (e.g. an "
                    "identity strided copy into a fresh buffer)"},
        FailureCase{"past_the_buffer", failure_of(lu_decompose_blocked),
                    std::vector<float>(8, 1.0F), row_major(3, 3),
                    "kernel dispatch failed: layout rejected: Storage error: storage length 8 does "
                    "not cover layout "
                    "physical offsets 0..=8"}),
    testing::failure_name);

}  // namespace
}  // namespace tarvex_webgpu
