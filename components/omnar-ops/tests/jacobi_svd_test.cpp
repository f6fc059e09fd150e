// Jacobi SVD and the pseudo-inverse against reference LAPACK (dgesvd, and the pseudo-inverse
// formed from its factors in double with scipy.linalg.pinv's cut-off), at every scale and for
// singular inputs, the sweep counts, the Moore–Penrose identities, and the exact small cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/jacobi_svd.hpp"
#include "omnar_ops/pseudoinverse.hpp"
#include "test_support/draws.hpp"

namespace jacobi_checks {

using namespace omnar_ops_test;
using omnar_ops::pseudoinverse::pinv;
using omnar_ops::svd::jacobi::permute_columns;
using omnar_ops::svd::jacobi::svd_rank_revealing_with_tolerance;

// V·diag(1/s)·Uᵀ from LAPACK's SVD, dropping s ≤ max(m, n)·eps(float32)·max s as
// scipy.linalg.pinv does by default.
Dense pinv_of(std::size_t m, std::size_t n, const LapackSvd& svd) {
    Dense p{n, m, std::vector<double>(n * m, 0.0)};
    for (std::size_t l = 0; l < svd.s.size(); ++l) {
        if (svd.s[l] <= double(std::max(m, n)) * eps32 * svd.s[0]) continue;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < m; ++j)
                p.v[i * m + j] += svd.vt[l * n + i] * svd.u[j * svd.s.size() + l] / svd.s[l];
    }
    return p;
}

// The bounds, k = min(m, n) and M = max(m, n), in relative_residual's measures (dense.hpp). The
// sweeps stop once every pair of W = A·V's k columns (M entries each) has a cosine below
// √M·eps, so U's columns (W's, normalised; V's for a wide matrix) leave ‖UᵀU − I‖_F at most
// k·√M·eps plus their own normalisation; V (U for a wide matrix) is a product of rotations, each
// orthogonal to a few eps, so its columns drift like k·eps. The polar factor of U takes up U's
// departure, so the backward error ‖E‖₂ grows like √(k·M)·eps·‖A‖₂, and the reconstruction,
// every column rotated k times a sweep, like √k·eps·‖A‖_F. The constants are measured over 1000
// draws (OMNAR_TEST_DRAWS=1000, scripts/measure_margins.sh); the worst stays within a half and a
// quarter of each bound, but a single row or column, whose reconstruction is one rounding.
double jacobi_backward_bound(std::size_t k, std::size_t big) {
    return (1.0 + 0.8 * std::sqrt(double(k * big))) * eps32;
}
double jacobi_reconstruction_bound(std::size_t k) {
    return (1.5 + 2.0 * std::sqrt(double(k))) * eps32;
}
// The factor whose columns are W's, normalised.
double normalised_orthogonality_bound(std::size_t k, std::size_t big) {
    return (4.0 + double(k) * std::sqrt(double(big))) * eps32;
}
// The factor accumulated from the rotations.
double rotated_orthogonality_bound(std::size_t k) { return (4.0 + 2.2 * double(k)) * eps32; }

// The Jacobi SVD of `values` (m × n, draw `draw`) held to the bounds above against LAPACK's.
void check_jacobi(Margins& margins, std::size_t m, std::size_t n, const std::vector<float>& values,
                  const omnar_ops::SvdDecomposition& result, const std::string& draw) {
    const std::size_t k = std::min(m, n);
    ASSERT_EQ(result.s.size(), k);
    ASSERT_EQ(result.u.shape(), (omnar::Shape<2>{m, k}));
    ASSERT_EQ(result.v.shape(), (omnar::Shape<2>{n, k}));
    const auto reference = lapack_svd(m, n, values);
    const Dense a = dense(m, n, values), u = dense(m, k, result.u.storage()),
                v = dense(n, k, result.v.storage()), s = diagonal(k, k, result.s);
    const std::size_t big = std::max(m, n);
    const double backward_bound = jacobi_backward_bound(k, big);
    margins.record("backward error", two_sided_backward_error(a, u, s, v) / reference.s[0],
                   backward_bound, draw);
    margins.record("reconstruction", relative_residual(a, u * s * transpose(v)),
                   jacobi_reconstruction_bound(k), draw);
    const bool tall = m >= n;
    margins.record("U orthogonality", orthogonality_residual(u),
                   tall ? normalised_orthogonality_bound(k, big) : rotated_orthogonality_bound(k),
                   draw);
    margins.record("V orthogonality", orthogonality_residual(v),
                   tall ? rotated_orthogonality_bound(k) : normalised_orthogonality_bound(k, big),
                   draw);
    // Weyl's theorem with the backward error's bound: on the larger matrices the values stay
    // within a few eps·‖A‖₂, far inside it.
    margins.record("values", singular_value_error(result.s, reference.s), backward_bound, draw);
}

// `draws(1)` matrices per shape, draw d seeded by 5·m + 19·n + 1000·d (draw 0 is the matrix this
// case has always used). The pseudo-inverse keeps its tolerances, relative to its size: they are
// far from sharp (10 to 10⁴ times the worst), and await a bound from the kept part's condition.
class JacobiAgainstLapack : public ::testing::TestWithParam<ShapeOrder> {};

TEST_P(JacobiAgainstLapack, SvdAndPseudoinverseMatchDgesvd) {
    const auto [m, n, order] = GetParam();
    const std::size_t k = std::min(m, n);
    Margins margins("JacobiAgainstLapack", std::to_string(m) + "x" + std::to_string(n));
    for (std::size_t d = 0; d < draws(1); ++d) {
        const auto seed = static_cast<std::uint32_t>(m * 5 + n * 19 + 1000 * d);
        const auto values = uniform_24bit(m * n, seed);
        const auto matrix = make_matrix(m, n, values, order);
        const auto result = svd_rank_revealing_with_tolerance(matrix.view(), 1e-12f);
        ASSERT_TRUE(result) << error_text(result);
        check_jacobi(margins, m, n, values, *result, std::to_string(d));

        const Dense ref_pinv = pinv_of(m, n, lapack_svd(m, n, values));
        const auto p = pinv(matrix.view());
        ASSERT_TRUE(p) << error_text(p);
        ASSERT_EQ(p->shape(), (omnar::Shape<2>{n, m}));
        const Dense pd = dense(n, m, p->storage());
        margins.record("pseudoinverse", max_abs_diff(pd, ref_pinv),
                       1e-4 * (1.0 + max_abs(ref_pinv)) * double(k), std::to_string(d));
        const Dense a = dense(m, n, values);
        margins.record("A·P·A − A", max_abs_diff(a * pd * a, a), 1e-4 * double(k),
                       std::to_string(d));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, JacobiAgainstLapack,
    ::testing::Values(ShapeOrder{1, 1, Order::RowMajor}, ShapeOrder{1, 3, Order::RowMajor},
                      ShapeOrder{7, 4, Order::ColumnMajor}, ShapeOrder{4, 7, Order::ColumnMajor},
                      ShapeOrder{25, 25, Order::ReversedRows}, ShapeOrder{12, 40, Order::Padded},
                      ShapeOrder{200, 10, Order::RowMajor}),
    shape_order_name);

TEST(JacobiSvd, SmallCasesAreExact) {
    EXPECT_EQ(values_of(*pinv(make_matrix(1, 1, {2}).view())), std::vector<float>{0.5f});

    const auto zero = svd_rank_revealing_with_tolerance(make_matrix(1, 1, {0}).view(), 1e-12f);
    EXPECT_EQ(zero->s, std::vector<float>{0});
    EXPECT_EQ(values_of(zero->u), std::vector<float>{0});
    EXPECT_EQ(values_of(zero->v), std::vector<float>{1});
    EXPECT_EQ(values_of(*pinv(make_matrix(1, 1, {0}).view())), std::vector<float>{0});

    // Orthogonal columns: no rotation, only the ordering.
    const auto cols =
        svd_rank_revealing_with_tolerance(make_matrix(2, 2, {0, 2, 1, 0}).view(), 1e-12f);
    EXPECT_EQ(cols->s, (std::vector<float>{2, 1}));
    EXPECT_EQ(values_of(cols->u), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(values_of(cols->v), (std::vector<float>{0, 1, 1, 0}));
    EXPECT_EQ(values_of(*pinv(make_matrix(2, 2, {0, 2, 1, 0}).view())),
              (std::vector<float>{0, 1, 0.5f, 0}));

    // Rank one: the rotation (t = 1/2 exactly) turns one column into exact zeros.
    const auto rank_one =
        svd_rank_revealing_with_tolerance(make_matrix(2, 2, {1, 2, 2, 4}).view(), 1e-12f);
    EXPECT_NEAR(rank_one->s[0], 5.0f, 1e-6);
    EXPECT_EQ(rank_one->s[1], 0.0f);
    EXPECT_EQ(values_of(rank_one->u)[1], 0.0f);
    EXPECT_EQ(values_of(rank_one->u)[3], 0.0f);
    const auto p = values_of(*pinv(make_matrix(2, 2, {1, 2, 2, 4}).view()));
    const std::vector<float> expected = {0.04f, 0.08f, 0.08f, 0.16f};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(p[i], expected[i], 1e-6) << i;

    // A row: W is its transpose, u is [1, 1] and v [3, 1].
    const auto row = svd_rank_revealing_with_tolerance(make_matrix(1, 3, {3, 0, 4}).view(), 1e-12f);
    EXPECT_EQ(row->s, std::vector<float>{5});
    EXPECT_EQ(values_of(row->u), std::vector<float>{1});
    EXPECT_EQ(row->v.shape(), (omnar::Shape<2>{3, 1}));

    const auto zeros = pinv(make_matrix(2, 3, std::vector<float>(6, 0.0f)).view());
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->shape(), (omnar::Shape<2>{3, 2}));
    EXPECT_EQ(values_of(*zeros), std::vector<float>(6, 0.0f));
}

TEST(JacobiSvd, ToleranceAndInputChecks) {
    const auto a = make_matrix(2, 2, {1, 2, 3, 4});
    EXPECT_TRUE(svd_rank_revealing_with_tolerance(a.view(), -0.0f));
    for (const float tol : {-1e-30f, INFINITY, NAN})
        EXPECT_EQ(error_text(svd_rank_revealing_with_tolerance(a.view(), tol)),
                  "Storage error: SVD tolerance must be finite and non-negative");
    EXPECT_EQ(error_text(pinv(make_matrix(0, 2, {}).view())),
              "Shape mismatch: lhs [0, 2], rhs [1, 2]");
    EXPECT_EQ(error_text(pinv(make_matrix(2, 2, {1, 2, NAN, 4}).view())),
              "Storage error: SVD input contains a non-finite value");
    // An empty dimension is reported before a bad tolerance, a bad tolerance before a NaN.
    EXPECT_EQ(error_text(svd_rank_revealing_with_tolerance(make_matrix(3, 0, {}).view(), -1.0f)),
              "Shape mismatch: lhs [3, 0], rhs [3, 1]");
    EXPECT_EQ(error_text(svd_rank_revealing_with_tolerance(make_matrix(1, 1, {NAN}).view(), -1.0f)),
              "Storage error: SVD tolerance must be finite and non-negative");
}

// The sweeps stop once every pair is orthogonal to float32 rounding, whatever the tolerance
// (an orthogonality test at 1e-12 or 0 could never pass in float32 and ran all 60 sweeps).
// `draws(1)` matrices per shape, draw d seeded by 7·m + n + 1000·d.
TEST(JacobiSvd, RandomMatricesConvergeWithinFifteenSweeps) {
    for (const auto& [m, n] :
         {std::pair<std::size_t, std::size_t>{12, 12}, {64, 64}, {150, 40}, {40, 150}, {128, 128}})
        for (const float tol : {0.0f, 1e-12f}) {
            SCOPED_TRACE(::testing::Message() << m << "x" << n << " tol " << tol);
            Margins margins("JacobiRandom", std::to_string(m) + "x" + std::to_string(n) +
                                                (tol == 0.0f ? "_tol0" : "_tol1e-12"));
            for (std::size_t d = 0; d < draws(1); ++d) {
                const auto seed = static_cast<std::uint32_t>(m * 7 + n + 1000 * d);
                const auto values = uniform_24bit(m * n, seed);
                int sweeps = 0;
                const auto result = svd_rank_revealing_with_tolerance(
                    make_matrix(m, n, values).view(), tol, &sweeps);
                ASSERT_TRUE(result) << error_text(result);
                EXPECT_GE(sweeps, 2);
                EXPECT_LE(sweeps, 15);
                check_jacobi(margins, m, n, values, *result, std::to_string(d));
            }
        }
}

// The pseudo-inverse against the oracle's, relative to its size and to the condition of the
// part that is kept.
void expect_pinv_matches(std::size_t m, std::size_t n, const std::vector<float>& values) {
    const auto ref = lapack_svd(m, n, values);
    const Dense expected = pinv_of(m, n, ref);
    double smallest_kept = ref.s[0];
    for (const double x : ref.s)
        if (x > double(std::max(m, n)) * eps32 * ref.s[0]) smallest_kept = x;
    const auto p = pinv(make_matrix(m, n, values).view());
    ASSERT_TRUE(p) << error_text(p);
    const double bound = 16.0 * double(std::max(m, n)) * eps32 * (ref.s[0] / smallest_kept);
    EXPECT_LT(max_abs_diff(dense(n, m, p->storage()), expected), bound * max_abs(expected));
}

// The same well-conditioned matrix from 1e-30 to 1e30.
class ScaledJacobiSvd : public ::testing::TestWithParam<float> {};

TEST_P(ScaledJacobiSvd, MatchesDgesvdAtEveryScale) {
    const std::size_t m = 9, n = 6;
    const auto values = times(uniform_24bit(m * n, 321), GetParam());
    const auto result = svd_rank_revealing_with_tolerance(make_matrix(m, n, values).view(), 0.0f);
    ASSERT_TRUE(result) << error_text(result);
    const auto ref = lapack_svd(m, n, values);
    const double bound = 4.0 * double(m) * eps32;
    for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(result->s[i], ref.s[i], bound * ref.s[0]) << i;
    const Dense u = dense(m, n, result->u.storage()), v = dense(n, n, result->v.storage());
    EXPECT_LT(orthogonality_error(u), bound);
    EXPECT_LT(orthogonality_error(v), bound);
    EXPECT_LT(max_abs_diff(u * diagonal(n, n, result->s) * transpose(v), dense(m, n, values)),
              bound * ref.s[0]);
    expect_pinv_matches(m, n, values);
    expect_pinv_matches(n, m, times(uniform_24bit(m * n, 322), GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledJacobiSvd,
                         ::testing::Values(1e-30f, 1e-19f, 1e-12f, 1.0f, 1e9f, 1e19f, 1e30f));

// Exactly singular inputs (small integers, so the floats hold the singular matrix itself): the
// rounding noise left in place of the zero singular values is dropped, not inverted into
// entries near 1e6.
TEST(Pseudoinverse, DropsTheNoiseOfSingularMatrices) {
    expect_pinv_matches(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const auto p = pinv(make_matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}).view());
    for (const float x : p->storage()) EXPECT_LT(std::abs(x), 1.0f);

    // Rank 3 products of small integer factors, tall and wide, and at 1e-20 and 1e20.
    const std::size_t m = 10, n = 7, r = 3;
    const auto b = uniform_24bit(m * r, 55), c = uniform_24bit(r * n, 56);
    std::vector<float> a(m * n, 0.0f);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t l = 0; l < r; ++l)
                a[i * n + j] += std::round(4 * b[i * r + l]) * std::round(4 * c[l * n + j]);
    std::vector<float> at(n * m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) at[j * m + i] = a[i * n + j];
    for (const float scale : {1.0f, 1e-20f, 1e20f}) {
        SCOPED_TRACE(scale);
        expect_pinv_matches(m, n, times(a, scale));
        expect_pinv_matches(n, m, times(at, scale));
    }
}

TEST(JacobiSvd, PermuteColumns) {
    const std::vector<float> a = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(permute_columns(a, 2, 3, std::vector<std::size_t>{2, 0, 1}),
              (std::vector<float>{3, 1, 2, 6, 4, 5}));
    EXPECT_EQ(permute_columns(a, 2, 3, std::vector<std::size_t>{1}),
              (std::vector<float>{2, 0, 0, 5, 0, 0}));
}

}  // namespace jacobi_checks
