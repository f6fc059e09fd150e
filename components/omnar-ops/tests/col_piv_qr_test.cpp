// Column-pivoted QR against reference LAPACK (dgeqp3: same pivots, same |R| diagonal), the
// identities A·P = Q·R and QᵀQ = I, the exact small cases and the rank count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/col_piv_qr.hpp"

namespace {

using namespace omnar_ops_test;
namespace qrcp = omnar_ops::col_piv_qr::decompose;

class ColPivQrAgainstLapack : public ::testing::TestWithParam<ShapeOrder> {};

TEST_P(ColPivQrAgainstLapack, PivotsAndFactorsMatchDgeqp3) {
    const auto [m, n, order] = GetParam();
    // The seed depends on the shape alone, so the three storage orders of a shape hold the same
    // logical matrix.
    const auto values = uniform_24bit(m * n, static_cast<std::uint32_t>(m * 17 + n));
    const auto result = qrcp::factor(make_matrix(m, n, values, order).view());
    ASSERT_TRUE(result) << error_text(result);
    const std::size_t p = std::min(m, n);
    // A random matrix of this kind has full rank, so the factorization must run through all min(m,
    // n) steps.
    EXPECT_EQ(result->rank, p);
    EXPECT_EQ(result->m, m);
    EXPECT_EQ(result->n, n);

    const auto ref = lapack_pivoted_qr(values, m, n);
    for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(result->perm[j], ref.perm[j]) << j;

    const Dense q = dense(m, m, result->q_values), r = dense(m, n, result->r_values);
    // Only magnitudes are compared, because flipping the sign of a row of R together with the
    // matching column of Q gives an equally valid factorization.
    for (std::size_t i = 0; i < p; ++i)
        EXPECT_NEAR(std::abs(r(i, i)), std::abs(ref.qr[i * n + i]), 1e-4) << i;
    // The zeros below the diagonal must be exact, not rounding residue. The bound min(i, n) also
    // covers the rows of a tall matrix below the triangle: for 6×5, all five entries of row 5.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < std::min(i, n); ++j) EXPECT_EQ(r(i, j), 0.0) << i << "," << j;
    EXPECT_LT(orthogonality_error(q), 1e-5);

    Dense ap{m, n, std::vector<double>(m * n)};
    // Column j of A·P is column `perm[j]` of A, so `perm` lists original column indices in pivot
    // order.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) ap.v[i * n + j] = values[i * n + result->perm[j]];
    EXPECT_LT(max_abs_diff(q * r, ap), 1e-5);

    // Every layout of the same logical matrix gives the same bits.
    const auto row_major = qrcp::factor(make_matrix(m, n, values).view());
    EXPECT_EQ(result->q_values, row_major->q_values);
    EXPECT_EQ(result->r_values, row_major->r_values);
}

// The sizes combine into single rows and columns, tall, square and wide shapes, each in three
// storage orders.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ColPivQrAgainstLapack,
    ::testing::Combine(::testing::Values(1, 6, 24), ::testing::Values(1, 5, 24),
                       ::testing::Values(Order::RowMajor, Order::ColumnMajor, Order::Padded)),
    shape_order_name);

// Column 1 has norm 2 against 1 and is taken first, so A·P = [[0, 1], [2, 0]]. The product [[0,
// 1], [-1, 0]]·[[-2, 0], [0, 1]] gives exactly that. Unlike the LAPACK comparison, this case also
// fixes the signs of the factors.
TEST(ColPivQr, DiagonalCaseIsExact) {
    const auto d = qrcp::factor(make_matrix(2, 2, {1, 0, 0, 2}).view());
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
        {3, 3, std::vector<float>(9, 0.0f), 0, {0, 1, 2}},  // zero matrix: stops at once
        {3, 3, {1, 0, 0, 0, 0, 0, 0, 0, 2}, 2, {2, 0, 1}},  // a zero column is left over
        {2, 2, {1, 1, 1, -1}, 2, {0, 1}},                   // equal norms keep the lower index
        {2, 4, {1, 2, 3, 4, 5, 6, 7, 8}, 2, {3, 0, 2, 1}},  // wide: at most m steps
    };
    // In the second case column 2 is swapped to the front, giving {2, 1, 0}; the zero column now
    // in place 1 then loses to column 0, giving {2, 0, 1}. In the wide case column 3 has the
    // largest norm, √80. With its direction removed, columns 0, 1 and 2 keep lengths in the ratio
    // 3 : 2 : 1, so column 0 comes next and the result is {3, 0, 2, 1}.
    for (const auto& c : cases) {
        const auto d = qrcp::factor(make_matrix(c.m, c.n, c.a).view());
        ASSERT_TRUE(d);
        EXPECT_EQ(d->rank, c.rank) << ::testing::PrintToString(c.a);
        EXPECT_EQ(d->perm, c.perm) << ::testing::PrintToString(c.a);
        // R keeps the full m×n shape and Q is m×m whatever the rank; neither is cut down to `rank`
        // columns or rows.
        EXPECT_EQ(d->r().shape(), (omnar::Shape<2>{c.m, c.n}));
        EXPECT_LT(orthogonality_error(dense(c.m, c.m, d->q_values)), 1e-6);
    }
    // With no step taken, Q must be exactly the identity and R exactly zero.
    const auto zero = qrcp::factor(make_matrix(3, 3, std::vector<float>(9, 0.0f)).view());
    EXPECT_EQ(zero->q_values, (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(zero->r_values, std::vector<float>(9, 0.0f));
}

// ‖Q·R − A·P‖_F / (‖A‖_F·max(m, n)·eps) and ‖QᵀQ − I‖_F / (m·eps).
std::pair<double, double> relative_errors(std::size_t m, std::size_t n,
                                          const std::vector<float>& values,
                                          const omnar_ops::ColPivQrDecomposition& d) {
    // The norms are computed on double copies of the factors, so squares of entries near 1e30 or
    // 1e-30 stay in range.
    const double eps = std::numeric_limits<float>::epsilon();
    const Dense q = dense(m, m, d.q_values), r = dense(m, n, d.r_values);
    Dense ap{m, n, std::vector<double>(m * n)}, residual = q * r;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) ap.v[i * n + j] = values[i * n + d.perm[j]];
    for (std::size_t i = 0; i < m * n; ++i) residual.v[i] -= ap.v[i];
    Dense gram = transpose(q) * q;
    for (std::size_t i = 0; i < m; ++i) gram.v[i * m + i] -= 1.0;
    // Permuting columns does not change the Frobenius norm, so ‖A·P‖ stands for ‖A‖. A result of 1
    // means an error of one unit of the stated bound. The matrix must be nonempty and nonzero, or
    // the division is 0/0.
    return {frobenius(residual) / (frobenius(ap) * std::max(m, n) * eps),
            frobenius(gram) / (m * eps)};
}

class ColPivQrScale : public ::testing::TestWithParam<float> {};

// Every scale of float: the same pivots as dgeqp3, full rank, finite factors and errors of a few
// n·eps relative to ‖A‖.
TEST_P(ColPivQrScale, FactorsAtEveryScale) {
    const float scale = GetParam();
    // One tall, one wide and one larger shape. The seed below leaves out the scale, so each
    // parameter tests the same matrices up to a factor.
    for (const auto& [m, n] : {std::pair<std::size_t, std::size_t>{7, 5}, {5, 7}, {40, 30}}) {
        auto values = uniform_24bit(m * n, static_cast<std::uint32_t>(m * 5 + n));
        for (float& x : values) x *= scale;
        const auto d = qrcp::factor(make_matrix(m, n, values).view());
        ASSERT_TRUE(d) << error_text(d);
        EXPECT_EQ(d->rank, std::min(m, n));
        // Stops at the first non-finite entry of R, before the error norms are formed. A NaN in Q
        // would still be caught, because EXPECT_LT fails on a NaN.
        for (const float x : d->r_values) ASSERT_TRUE(std::isfinite(x));
        const auto [reconstruction, orthogonality] = relative_errors(m, n, values, *d);
        EXPECT_LT(reconstruction, 4.0) << m << "x" << n;
        EXPECT_LT(orthogonality, 4.0) << m << "x" << n;
        const auto ref = lapack_pivoted_qr(values, m, n);
        for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(d->perm[j], ref.perm[j]) << j;
    }
}

// At the outer scales the square of an entry, as in a plain column norm, falls outside float: 1e30
// squared overflows and 1e-30 squared becomes zero.
INSTANTIATE_TEST_SUITE_P(Scales, ColPivQrScale,
                         ::testing::Values(1e-30f, 1e-19f, 1e-12f, 1.0f, 1e9f, 1e19f, 1e30f));

// Rank-r products B·C computed in float: the rank agrees with numpy.linalg.matrix_rank's rule on
// the same float data (singular values above max(m, n)·eps·σ_max, from LAPACK), at any scale,
// and Q·R still reproduces A·P to rounding level.
TEST(ColPivQr, RankOfFloatProductsMatchesTheSingularValueRule) {
    struct Case {
        std::size_t m, n, r;
    };
    const double eps = std::numeric_limits<float>::epsilon();
    // The ranks run from well below full to 49 of 50, where a single column must be recognized as
    // negligible.
    for (const Case c : {Case{6, 6, 2}, Case{30, 20, 5}, Case{20, 30, 10}, Case{50, 50, 49}})
        for (const float scale : {1e-25f, 1.0f, 1e25f}) {
            const auto b = uniform_24bit(c.m * c.r, static_cast<std::uint32_t>(c.m + c.r));
            const auto e = uniform_24bit(c.r * c.n, static_cast<std::uint32_t>(c.n * 3 + c.r));
            std::vector<float> values(c.m * c.n);
            for (std::size_t i = 0; i < c.m; ++i)
                for (std::size_t j = 0; j < c.n; ++j) {
                    // The sum is rounded to float at each step, so the product is only nearly of
                    // rank r. The leftover singular values are at rounding level, not zero, and
                    // the rank decision has to tell them from real ones.
                    float s = 0.0f;
                    for (std::size_t k = 0; k < c.r; ++k) s += b[i * c.r + k] * e[k * c.n + j];
                    values[i * c.n + j] = s * scale;
                }
            const auto sv = lapack_svd(c.m, c.n, values).s;
            // For the 50×50 case the cutoff is 50·1.19e-7, about 6e-6 of the largest singular
            // value. Being relative, it moves with `scale`.
            const double cutoff = std::max(c.m, c.n) * eps * sv[0];
            const auto expected = static_cast<std::size_t>(
                std::count_if(sv.begin(), sv.end(), [&](double x) { return x > cutoff; }));
            // Guards the test data: if the singular values themselves did not give r, the
            // comparison with the factorization's rank would say nothing about the construction.
            ASSERT_EQ(expected, c.r);
            const auto d = qrcp::factor(make_matrix(c.m, c.n, values).view());
            ASSERT_TRUE(d) << error_text(d);
            EXPECT_EQ(d->rank, expected)
                << c.m << "x" << c.n << " rank " << c.r << " scale " << scale;
            const auto [reconstruction, orthogonality] = relative_errors(c.m, c.n, values, *d);
            EXPECT_LT(reconstruction, 4.0);
            EXPECT_LT(orthogonality, 4.0);
        }
}

// Without columns Q is still the 3×3 identity. Without rows Q is 0×0, but the permutation must
// still list all three columns in their original order.
TEST(ColPivQr, EmptyDimensions) {
    const auto no_columns = qrcp::factor(make_matrix(3, 0, {}).view());
    ASSERT_TRUE(no_columns);
    EXPECT_EQ(no_columns->rank, 0u);
    EXPECT_EQ(values_of(no_columns->q()), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(no_columns->r().shape(), (omnar::Shape<2>{3, 0}));
    EXPECT_TRUE(no_columns->perm.empty());

    const auto no_rows = qrcp::factor(make_matrix(0, 3, {}).view());
    ASSERT_TRUE(no_rows);
    EXPECT_EQ(no_rows->rank, 0u);
    EXPECT_EQ(no_rows->q().shape(), (omnar::Shape<2>{0, 0}));
    EXPECT_EQ(no_rows->r().shape(), (omnar::Shape<2>{0, 3}));
    EXPECT_EQ(no_rows->perm, (std::vector<std::size_t>{0, 1, 2}));
}

TEST(ColPivQr, NonFiniteInput) {
    // The bad value sits at row 1, column 1, so a check of only the first row or column would miss
    // it.
    for (const float bad : {NAN, INFINITY, -INFINITY})
        EXPECT_EQ(error_text(qrcp::factor(make_matrix(2, 3, {1, 2, 3, 4, bad, 6}).view())),
                  "Storage error: ColPivQR input contains a non-finite value");
}

}  // namespace
