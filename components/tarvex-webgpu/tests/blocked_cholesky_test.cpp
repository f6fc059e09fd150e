// The blocked Cholesky: the factor of reference LAPACK (spotrf) across block boundaries, A = L·Lᵀ,
// an exactly zero upper triangle on host and device, the upper triangle of the input ignored,
// the input untouched, and every refusal with its exact text.
#include <gtest/gtest.h>

#include <limits>

#include "decomposition_support.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_cholesky.hpp"

namespace tarvex_webgpu {
namespace {

using decomposition::cholesky::cholesky_decompose_blocked;
using namespace testing;

Result<GpuCholeskyDecomposition> cholesky_factors(const std::vector<float>& a, std::size_t n) {
    return cholesky_decompose_blocked(test_device(), {upload(a), row_major(n, n)});
}

std::vector<float> host_factor(const GpuCholeskyDecomposition& f) {
    const std::span<const float> l = f.host.first.storage();
    return {l.begin(), l.end()};
}

class BlockedCholesky : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BlockedCholesky, MatchesLapackAndReproducesTheMatrix) {
    const std::size_t n = GetParam();
    const std::vector<float> a =
        testing::gram_over_n_plus_identity(n, 51 + static_cast<unsigned>(n));
    // Garbage above the diagonal: only the lower triangle may take part.
    std::vector<float> lower_only = a;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j)
            lower_only[i * n + j] = 1e3F * static_cast<float>(j - i);
    }
    WebGpuBuffer<float> input = upload(lower_only);
    auto f = cholesky_decompose_blocked(test_device(), {input, row_major(n, n)});
    ASSERT_TRUE(f) << text_of(f.error());
    ASSERT_EQ(f->n, n);
    ASSERT_EQ(f->host.second, n);
    const std::vector<float> l = host_factor(*f);

    const std::vector<float> lapack = testing::lapack_cholesky(a, n);
    for (std::size_t at = 0; at < n * n; ++at) {
        if (at % n > at / n) {
            ASSERT_EQ(l[at], 0.0F) << "upper entry " << at;
        } else {
            ASSERT_NEAR(l[at], lapack[at], 1e-5 * std::sqrt(double(n))) << "entry " << at;
        }
    }

    const testing::Dense lower = testing::dense(n, n, l);
    EXPECT_LT(testing::max_abs_diff(lower * transpose(lower), testing::dense(n, n, a)),
              1e-6 * double(n) * testing::max_abs(a));
    EXPECT_EQ(download(f->device), l);
    EXPECT_EQ(download(input), lower_only);
}

// 1, 2: trivial; 31..33 and 63..65: around half and one block (65: one SYRK of one row);
// 128, 130: two blocks and a narrow third; 200: four blocks.
INSTANTIATE_TEST_SUITE_P(Orders, BlockedCholesky,
                         ::testing::Values(1, 2, 31, 32, 33, 63, 64, 65, 128, 130, 200));

TEST(BlockedCholeskyCases, EmptyMatrixGivesAnEmptyFactor) {
    auto f =
        cholesky_decompose_blocked(test_device(), {upload(std::vector<float>{}), row_major(0, 0)});
    ASSERT_TRUE(f) << text_of(f.error());
    EXPECT_EQ(f->n, 0U);
    EXPECT_EQ(f->host.second, 0U);
    EXPECT_EQ(f->host.first.shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_EQ(f->device.len, 0U);
}

TEST(BlockedCholeskyCases, SmallFactorsAreExact) {
    auto one = cholesky_factors({4.0F}, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(host_factor(*one), std::vector<float>{2.0F});

    // The 7 above the diagonal is ignored and overwritten by 0 on the device as well.
    auto two = cholesky_factors({4.0F, 7.0F, 2.0F, 5.0F}, 2);
    ASSERT_TRUE(two);
    EXPECT_EQ(host_factor(*two), (std::vector<float>{2.0F, 0.0F, 1.0F, 2.0F}));
    EXPECT_EQ(download(two->device), (std::vector<float>{2.0F, 0.0F, 1.0F, 2.0F}));
}

// [[B, 0], [0, -I]]: the leading 64 x 64 block B is positive-definite, the whole matrix is not;
// the first non-positive pivot, exactly -1, is the first of the second block, pivot 0 counted
// from there.
std::vector<float> indefinite_beyond_first_block() {
    const std::size_t n = 128;
    const std::vector<float> leading = testing::gram_over_n_plus_identity(64, 61);
    std::vector<float> a(n * n, 0.0F);
    for (std::size_t i = 0; i < 64; ++i) {
        for (std::size_t j = 0; j < 64; ++j) a[i * n + j] = leading[i * 64 + j];
        a[(64 + i) * n + 64 + i] = -1.0F;
    }
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    BlockedCholesky, DecompositionFailure,
    ::testing::Values(
        FailureCase{"zero_one_by_one",
                    failure_of(cholesky_decompose_blocked),
                    {0.0F},
                    row_major(1, 1),
                    "kernel dispatch failed: Cholesky panel factorisation failed: pivot 0 is not "
                    "positive (0); matrix "
                    "is not positive-definite"},
        FailureCase{"indefinite_two_by_two",
                    failure_of(cholesky_decompose_blocked),
                    {1.0F, 2.0F, 2.0F, 1.0F},
                    row_major(2, 2),
                    "kernel dispatch failed: Cholesky panel factorisation failed: pivot 1 is not "
                    "positive (-3); matrix "
                    "is not positive-definite"},
        FailureCase{"indefinite_second_block", failure_of(cholesky_decompose_blocked),
                    indefinite_beyond_first_block(), row_major(128, 128),
                    "kernel dispatch failed: Cholesky panel factorisation failed: pivot 0 is not "
                    "positive (-1); matrix "
                    "is not positive-definite"},
        FailureCase{"infinity_above_the_diagonal",
                    failure_of(cholesky_decompose_blocked),
                    {1.0F, std::numeric_limits<float>::infinity(), 0.0F, 1.0F},
                    row_major(2, 2),
                    "kernel dispatch failed: Cholesky panel factorisation failed: entry 1 is "
                    "non-finite (inf)"},
        FailureCase{
            "not_square", failure_of(cholesky_decompose_blocked), std::vector<float>(6, 1.0F),
            row_major(3, 2),
            "kernel dispatch failed: Decomposition requires a square matrix, got shape [3, 2]"},
        FailureCase{"offset_view",
                    failure_of(cholesky_decompose_blocked),
                    std::vector<float>(12, 1.0F),
                    {{3, 3}, {3, 1}, 3},
                    "kernel dispatch failed: cholesky blocked decomposition requires a dense "
                    "C-contiguous zero-offset "
                    "operand; got shape [3, 3], strides [3, 1], offset 3 — materialize the view "
                    "first (e.g. an "
                    "identity strided copy into a fresh buffer)"}),
    testing::failure_name);

}  // namespace
}  // namespace tarvex_webgpu
