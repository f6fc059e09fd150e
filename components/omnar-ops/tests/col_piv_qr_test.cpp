// Column-pivoted QR against reference LAPACK (dgeqp3: same pivots, same |R| diagonal), the
// identities A·P = Q·R and QᵀQ = I, the exact small cases and the rank count.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/col_piv_qr.hpp"
#include "spectral_oracle.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::col_piv_qr::decompose::factor;

class ColPivQrAgainstLapack : public ::testing::TestWithParam<ShapeOrder> {};

TEST_P(ColPivQrAgainstLapack, PivotsAndFactorsMatchDgeqp3) {
    const auto [m, n, order] = GetParam();
    const auto values = random_values(m * n, static_cast<std::uint32_t>(m * 17 + n));
    const auto result = factor(make_matrix(m, n, values, order).view());
    ASSERT_TRUE(result) << error_text(result);
    const std::size_t p = std::min(m, n);
    EXPECT_EQ(result->rank, p);
    EXPECT_EQ(result->m, m);
    EXPECT_EQ(result->n, n);

    std::vector<double> ref(values.begin(), values.end());
    std::vector<lapack_int> jpvt(n, 0);
    std::vector<double> tau(p);
    ASSERT_EQ(LAPACKE_dgeqp3(LAPACK_ROW_MAJOR, m, n, ref.data(), n, jpvt.data(), tau.data()), 0);
    for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(result->perm[j], static_cast<std::size_t>(jpvt[j] - 1)) << j;

    const Dense q = dense(m, m, result->q_values), r = dense(m, n, result->r_values);
    for (std::size_t i = 0; i < p; ++i) EXPECT_NEAR(std::abs(r(i, i)), std::abs(ref[i * n + i]), 1e-4) << i;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < std::min(i, n); ++j) EXPECT_EQ(r(i, j), 0.0) << i << "," << j;
    EXPECT_LT(orthogonality_error(q), 1e-5);

    Dense ap{m, n, std::vector<double>(m * n)};
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) ap.v[i * n + j] = values[i * n + result->perm[j]];
    EXPECT_LT(max_abs_diff(q * r, ap), 1e-5);

    // Every layout of the same logical matrix gives the same bits.
    const auto row_major = factor(make_matrix(m, n, values).view());
    EXPECT_EQ(result->q_values, row_major->q_values);
    EXPECT_EQ(result->r_values, row_major->r_values);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ColPivQrAgainstLapack,
                         ::testing::Combine(::testing::Values(1, 6, 24), ::testing::Values(1, 5, 24),
                                            ::testing::Values(Order::RowMajor, Order::ColumnMajor, Order::Padded)),
                         shape_order_name);

TEST(ColPivQr, DiagonalCaseIsExact) {
    const auto d = factor(make_matrix(2, 2, {1, 0, 0, 2}).view());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->perm, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(d->rank, 2u);
    EXPECT_EQ(values_of(d->q()), (std::vector<float>{0, 1, -1, 0}));
    EXPECT_EQ(values_of(d->r()), (std::vector<float>{-2, 0, 0, 1}));
}

TEST(ColPivQr, RankCountsTheStepsBeforeANegligibleColumn) {
    struct Case {
        std::size_t m, n;
        std::vector<float> a;
        std::size_t rank;
        std::vector<std::size_t> perm;
    };
    const Case cases[] = {
        {3, 3, std::vector<float>(9, 0.0f), 0, {0, 1, 2}},       // zero matrix: stops at once
        {3, 3, {1, 0, 0, 0, 0, 0, 0, 0, 2}, 2, {2, 0, 1}},      // a zero column is left over
        {2, 2, {1, 1, 1, -1}, 2, {0, 1}},                       // equal norms keep the lower index
        {2, 4, {1, 2, 3, 4, 5, 6, 7, 8}, 2, {3, 0, 2, 1}},      // wide: at most m steps
    };
    for (const auto& c : cases) {
        const auto d = factor(make_matrix(c.m, c.n, c.a).view());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->rank, c.rank) << ::testing::PrintToString(c.a);
        EXPECT_EQ(d->perm, c.perm) << ::testing::PrintToString(c.a);
        EXPECT_EQ(d->r().shape(), (omnar::Shape<2>{c.m, c.n}));
        EXPECT_LT(orthogonality_error(dense(c.m, c.m, d->q_values)), 1e-6);
    }
    const auto zero = factor(make_matrix(3, 3, std::vector<float>(9, 0.0f)).view());
    EXPECT_EQ(zero->q_values, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(zero->r_values, std::vector<float>(9, 0.0f));
}

TEST(ColPivQr, EmptyDimensions) {
    const auto no_columns = factor(make_matrix(3, 0, {}).view());
    ASSERT_TRUE(no_columns);
    EXPECT_EQ(no_columns->rank, 0u);
    EXPECT_EQ(values_of(no_columns->q()), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(no_columns->r().shape(), (omnar::Shape<2>{3, 0}));
    EXPECT_TRUE(no_columns->perm.empty());

    const auto no_rows = factor(make_matrix(0, 3, {}).view());
    ASSERT_TRUE(no_rows);
    EXPECT_EQ(no_rows->rank, 0u);
    EXPECT_EQ(no_rows->q().shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_EQ(no_rows->r().shape(), (omnar::Shape<2>{0, 3}));
    EXPECT_EQ(no_rows->perm, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(ColPivQr, NonFiniteInput) {
    for (const float bad : {NAN, INFINITY, -INFINITY})
        EXPECT_EQ(error_text(factor(make_matrix(2, 3, {1, 2, 3, 4, bad, 6}).view())),
                  "Storage error: ColPivQR input contains a non-finite value");
}

}  // namespace
