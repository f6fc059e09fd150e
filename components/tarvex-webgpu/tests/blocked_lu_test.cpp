// The blocked LU: P·A = L·U across block boundaries, the factors of reference LAPACK (sgetrf)
// where the whole matrix is one block, host and device copies of the factors equal, the input
// untouched, and every refusal with its exact text.
#include <gtest/gtest.h>

#include <lapacke.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "decomposition_support.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/blocked_lu.hpp"

namespace tarvex_webgpu {
namespace {

using decomposition::lu::lu_decompose_blocked;
using testing::dense;
using testing::download;
using testing::test_device;
using testing::text_of;
using testing::upload;

Result<GpuLuDecomposition> factor(const std::vector<float>& a, std::size_t n) {
    return lu_decompose_blocked(test_device(), upload(a), dense(n, n));
}

// max |(P·A - L·U)[i][j]| in double.
double residual(const std::vector<float>& a, const GpuLuDecomposition& f) {
    const std::size_t n = f.n;
    const std::span<const float> lu = f.lu.storage();
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (std::size_t l = 0; l <= std::min(i, j); ++l) {
                const double lower = l == i ? 1.0 : double(lu[i * n + l]);
                sum += lower * lu[l * n + j];
            }
            worst = std::max(worst, std::abs(double(a[f.perm[i] * n + j]) - sum));
        }
    }
    return worst;
}

class BlockedLu : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BlockedLu, ReproducesThePermutedMatrixWithBoundedMultipliers) {
    const std::size_t n = GetParam();
    const std::vector<float> a = testing::well_conditioned(n, 21 + static_cast<unsigned>(n));
    WebGpuBuffer<float> input = upload(a);
    auto f = lu_decompose_blocked(test_device(), input, dense(n, n));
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
INSTANTIATE_TEST_SUITE_P(Orders, BlockedLu, ::testing::Values(1, 2, 31, 32, 33, 63, 64, 65, 127, 128, 130, 200));

class OneBlockLu : public ::testing::TestWithParam<std::size_t> {};

// Up to 64 the blocked LU is ordinary partial pivoting: the same pivots as reference LAPACK.
TEST_P(OneBlockLu, MatchesLapackPartialPivoting) {
    const std::size_t n = GetParam();
    const std::vector<float> a = testing::random_matrix(n, n, 31 + static_cast<unsigned>(n));
    auto f = factor(a, n);
    ASSERT_TRUE(f) << text_of(f.error());

    std::vector<float> lapack = a;
    std::vector<lapack_int> ipiv(n);
    const auto order = static_cast<lapack_int>(n);
    ASSERT_EQ(LAPACKE_sgetrf(LAPACK_ROW_MAJOR, order, order, lapack.data(), order, ipiv.data()), 0);
    std::vector<std::size_t> perm(n);
    std::iota(perm.begin(), perm.end(), std::size_t{0});
    for (std::size_t j = 0; j < n; ++j) std::swap(perm[j], perm[static_cast<std::size_t>(ipiv[j] - 1)]);
    EXPECT_EQ(f->perm, perm);
    EXPECT_LT(testing::max_abs_difference(f->lu.storage(), lapack), 1e-4 * testing::max_abs(lapack));
}

INSTANTIATE_TEST_SUITE_P(Orders, OneBlockLu, ::testing::Values(3, 17, 64));

TEST(BlockedLuCases, EmptyMatrixGivesEmptyFactors) {
    auto f = lu_decompose_blocked(test_device(), upload(std::vector<float>{}), dense(0, 0));
    ASSERT_TRUE(f) << text_of(f.error());
    EXPECT_EQ(f->n, 0U);
    EXPECT_TRUE(f->perm.empty());
    EXPECT_EQ(f->sign, 1);
    EXPECT_EQ(f->lu.shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_EQ(f->device.len, 0U);
}

TEST(BlockedLuCases, SmallFactorsAreExact) {
    auto one = factor({5.0F}, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(std::vector<float>(one->lu.storage().begin(), one->lu.storage().end()), std::vector<float>{5.0F});
    EXPECT_EQ(one->perm, std::vector<std::size_t>{0});
    EXPECT_EQ(one->sign, 1);

    auto swap = factor({0.0F, 1.0F, 1.0F, 0.0F}, 2);
    ASSERT_TRUE(swap);
    EXPECT_EQ(swap->perm, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(swap->sign, -1);
    EXPECT_EQ(download(swap->device), (std::vector<float>{1.0F, 0.0F, 0.0F, 1.0F}));
}

// [[S, I], [I, 0]] with column 5 of the 64 x 64 block S zero: invertible, but no pivot for
// column 5 lies within the leading block.
TEST(BlockedLuCases, SingularLeadingBlockFailsThoughTheMatrixIsInvertible) {
    const std::size_t n = 128;
    std::vector<float> a(n * n, 0.0F);
    const std::vector<float> s = testing::well_conditioned(64, 41);
    for (std::size_t i = 0; i < 64; ++i) {
        for (std::size_t j = 0; j < 64; ++j) a[i * n + j] = j == 5 ? 0.0F : s[i * 64 + j];
        a[i * n + 64 + i] = 1.0F;
        a[(64 + i) * n + i] = 1.0F;
    }
    WebGpuBuffer<float> input = upload(a);
    auto f = lu_decompose_blocked(test_device(), input, dense(n, n));
    ASSERT_FALSE(f);
    EXPECT_EQ(text_of(f.error()), "kernel dispatch failed: LU panel factorisation failed: pivot column 5 is exactly zero");
    EXPECT_EQ(download(input), a);
}

struct NonFiniteCase {
    const char* name;
    std::size_t row;
    std::size_t col;
    float value;
    const char* text;
};

class BlockedLuNonFinite : public ::testing::TestWithParam<NonFiniteCase> {};

// The scan covers the diagonal block being factored; an entry of the trailing matrix reaches a
// later diagonal block through the GEMM and is reported there, counted within that block.
TEST_P(BlockedLuNonFinite, IsReportedWithItsIndexInTheDiagonalBlock) {
    const NonFiniteCase& c = GetParam();
    const std::size_t n = 100;
    std::vector<float> a = testing::well_conditioned(n, 43);
    a[c.row * n + c.col] = c.value;
    auto f = factor(a, n);
    ASSERT_FALSE(f);
    EXPECT_EQ(text_of(f.error()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BlockedLuNonFinite,
    ::testing::Values(NonFiniteCase{"nan_in_first_block", 3, 7, std::numeric_limits<float>::quiet_NaN(),
                                    "kernel dispatch failed: LU panel factorisation failed: entry 199 is non-finite (NaN)"},
                      NonFiniteCase{"infinity_in_second_block", 70, 70, std::numeric_limits<float>::infinity(),
                                    "kernel dispatch failed: LU panel factorisation failed: entry 222 is non-finite (inf)"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::size_t len;
    omnar::Layout<2> layout;
    const char* text;
};

class BlockedLuRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BlockedLuRefusal, FailsWithTheOperandText) {
    const RefusalCase& c = GetParam();
    auto f = lu_decompose_blocked(test_device(), upload(std::vector<float>(c.len, 1.0F)), c.layout);
    ASSERT_FALSE(f);
    EXPECT_EQ(text_of(f.error()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Operands, BlockedLuRefusal,
    ::testing::Values(
        RefusalCase{"not_square", 6, dense(2, 3),
                    "kernel dispatch failed: Decomposition requires a square matrix, got shape [2, 3]"},
        RefusalCase{"transposed_view", 9, {{3, 3}, {1, 3}, 0},
                    "kernel dispatch failed: LU blocked decomposition requires a dense C-contiguous zero-offset "
                    "operand; got shape [3, 3], strides [1, 3], offset 0 — materialize the view first (e.g. an "
                    "identity strided copy into a fresh buffer)"},
        RefusalCase{"past_the_buffer", 8, dense(3, 3),
                    "kernel dispatch failed: layout rejected: Storage error: storage length 8 does not cover layout "
                    "physical offsets 0..=8"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex_webgpu
