// Rank and determinant: the worked examples bit for bit, determinants of random matrices
// against LAPACK's LU in double precision, ranks of matrices built with a known rank, views
// against their contiguous copies, and the refusals.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <limits>

#include "shared_device.hpp"
#include "tarvex_webgpu/application/rank_det.hpp"

namespace tarvex_webgpu {
namespace {

using omnar::Layout;
using testing::download;
using testing::test_device;
using testing::text_of;
using testing::upload;

Layout<2> row_major(std::size_t rows, std::size_t cols) { return *Layout<2>::c_contiguous({rows, cols}); }

struct Properties {
    std::uint64_t rank;
    float determinant;
};

Properties on_device(const std::vector<float>& values, const Layout<2>& layout, float tolerance) {
    auto properties = linalg::matrix_properties_with_tolerance(test_device(), upload(values), layout, tolerance);
    if (!properties) omnar::fatal("matrix properties", text_of(properties.error()));
    EXPECT_EQ(properties->determinant.len, 1U);
    return {properties->rank, download(properties->determinant)[0]};
}

struct WorkedCase {
    const char* name;
    std::vector<float> values;
    std::size_t rows, cols;
    float tolerance;
    std::uint64_t rank;
    float determinant;
};

class WorkedExamples : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedExamples, RankAndDeterminantExactly) {
    const WorkedCase& c = GetParam();
    const Properties got = on_device(c.values, row_major(c.rows, c.cols), c.tolerance);
    EXPECT_EQ(got.rank, c.rank);
    EXPECT_EQ(got.determinant, c.determinant);
}

const float kThird = 1.0F / 3.0F;

INSTANTIATE_TEST_SUITE_P(
    Matrices, WorkedExamples,
    ::testing::Values(
        // Rows exchange for the pivot 3; the second pivot is 2 - 4 (1/3) in float32.
        WorkedCase{"swap_two_by_two", {1, 2, 3, 4}, 2, 2, 0.0F, 2, -(3.0F * (2.0F - 4.0F * kThird))},
        WorkedCase{"singular", {1, 2, 2, 4}, 2, 2, 0.0F, 1, 0.0F},
        WorkedCase{"zero_matrix", std::vector<float>(6, 0.0F), 2, 3, 0.0F, 0, 0.0F},
        WorkedCase{"wide", {1, 2, 3, 4, 5, 6}, 2, 3, 0.0F, 2, 0.0F},
        WorkedCase{"tall_rank_one", {1, 2, 2, 4, 3, 6}, 3, 2, 0.0F, 1, 0.0F},
        WorkedCase{"tiny_pivot_below_tolerance", {1, 0, 0, 1e-10F}, 2, 2, 1e-9F, 1, 0.0F},
        WorkedCase{"tiny_pivot_accepted", {1, 0, 0, 1e-10F}, 2, 2, 0.0F, 2, 1e-10F},
        // Equal candidates: the earlier row stays the pivot, no exchange; the pivots are 2 and 3.
        WorkedCase{"tie_keeps_earlier_row", {2, 1, -2, 2}, 2, 2, 0.0F, 2, 6.0F},
        WorkedCase{"nan_is_never_a_pivot",
                   {std::numeric_limits<float>::quiet_NaN(), 1, 0, 2}, 2, 2, 0.0F, 1, 0.0F}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<float> random_values(std::size_t n, unsigned seed) { return testing::random_floats(n, seed, -1.0F, 1.0F); }

TEST(Determinant, MatchesLapackLuOfRandomMatrices) {
    for (const std::size_t n : {1U, 3U, 8U, 20U}) {
        const std::vector<float> a = random_values(n * n, static_cast<unsigned>(n));
        std::vector<double> lu(a.begin(), a.end());
        std::vector<lapack_int> ipiv(n);
        const auto order = static_cast<lapack_int>(n);
        ASSERT_EQ(LAPACKE_dgetrf(LAPACK_ROW_MAJOR, order, order, lu.data(), order, ipiv.data()), 0);
        double det = 1.0;
        for (std::size_t i = 0; i < n; ++i) det *= (ipiv[i] != static_cast<lapack_int>(i + 1) ? -1.0 : 1.0) * lu[i * n + i];
        const Properties got = on_device(a, row_major(n, n), 0.0F);
        EXPECT_EQ(got.rank, n);
        EXPECT_NEAR(got.determinant, det, 1e-4 * std::fabs(det) * static_cast<double>(n)) << "n = " << n;
    }
}

TEST(Rank, CountsTheRankOfLowRankProducts) {
    // [m, r] x [r, n]: rank r; float32 residues of the eliminated part stay far below 1e-4.
    for (const std::size_t r : {1U, 3U, 5U}) {
        const std::size_t m = 9, n = 7;
        const std::vector<float> left = random_values(m * r, 30 + r), right = random_values(r * n, 40 + r);
        std::vector<float> a(m * n, 0.0F);
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double sum = 0.0;
                for (std::size_t l = 0; l < r; ++l) sum += double(left[i * r + l]) * right[l * n + j];
                a[i * n + j] = static_cast<float>(sum);
            }
        auto rank = linalg::matrix_rank_with_tolerance(test_device(), upload(a), row_major(m, n), 1e-4F);
        ASSERT_TRUE(rank);
        EXPECT_EQ(*rank, r);
    }
}

TEST(RankDeterminantViews, TransposedAndOffsetViewsMatchTheirContiguousCopy) {
    const std::size_t n = 6;
    const std::vector<float> a = random_values(n * n, 9);
    const Properties contiguous = on_device(a, row_major(n, n), 0.0F);

    std::vector<float> transposed_storage(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) transposed_storage[j * n + i] = a[i * n + j];
    const auto stride = static_cast<std::int64_t>(n);
    const Properties transposed = on_device(transposed_storage, {{n, n}, {1, stride}, 0}, 0.0F);

    std::vector<float> padded(5 + n * (n + 2), -99.0F);  // rows of n + 2 starting at offset 5
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) padded[5 + i * (n + 2) + j] = a[i * n + j];
    const Properties offset = on_device(padded, {{n, n}, {stride + 2, 1}, 5}, 0.0F);

    EXPECT_EQ(transposed.rank, contiguous.rank);
    EXPECT_EQ(transposed.determinant, contiguous.determinant);
    EXPECT_EQ(offset.rank, contiguous.rank);
    EXPECT_EQ(offset.determinant, contiguous.determinant);
}

struct RefusalCase {
    const char* name;
    Layout<2> layout;
    float tolerance;
    const char* text;
};

class RankRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RankRefusal, FailsBeforeAnyTransfer) {
    const RefusalCase& c = GetParam();
    auto got = linalg::matrix_properties_with_tolerance(test_device(), upload(std::vector<float>(6, 1.0F)), c.layout,
                                                        c.tolerance);
    ASSERT_FALSE(got);
    EXPECT_EQ(text_of(got.error()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RankRefusal,
    ::testing::Values(
        RefusalCase{"empty_rows", {{0, 3}, {3, 1}, 0}, 0.0F,
                    "kernel dispatch failed: matrix rank is undefined for empty matrix with shape [0, 3]"},
        RefusalCase{"empty_columns_before_tolerance", {{2, 0}, {0, 1}, 0}, -1.0F,
                    "kernel dispatch failed: matrix rank is undefined for empty matrix with shape [2, 0]"},
        RefusalCase{"negative_tolerance", {{2, 3}, {3, 1}, 0}, -1.0F,
                    "kernel dispatch failed: matrix rank tolerance must be finite and non-negative, got -1"},
        RefusalCase{"nan_tolerance", {{2, 3}, {3, 1}, 0}, std::numeric_limits<float>::quiet_NaN(),
                    "kernel dispatch failed: matrix rank tolerance must be finite and non-negative, got NaN"},
        RefusalCase{"infinite_tolerance", {{2, 3}, {3, 1}, 0}, -std::numeric_limits<float>::infinity(),
                    "kernel dispatch failed: matrix rank tolerance must be finite and non-negative, got -inf"},
        RefusalCase{"small_tolerance_text", {{2, 3}, {3, 1}, 0}, -1e-9F,
                    "kernel dispatch failed: matrix rank tolerance must be finite and non-negative, got -0.000000001"},
        RefusalCase{"layout_past_storage", {{2, 3}, {3, 1}, 1}, 0.0F,
                    "kernel dispatch failed: layout rejected: Storage error: storage length 6 does not cover layout "
                    "physical offsets 1..=6"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RankTolerance, NegativeZeroIsAccepted) {
    auto rank = linalg::matrix_rank_with_tolerance(test_device(), upload(std::vector<float>{1, 2, 3, 4}), row_major(2, 2),
                                                   -0.0F);
    ASSERT_TRUE(rank);
    EXPECT_EQ(*rank, 2U);
}

}  // namespace
}  // namespace tarvex_webgpu
