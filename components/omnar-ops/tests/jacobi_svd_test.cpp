// Jacobi SVD and the pseudo-inverse against reference LAPACK (dgesvd, and the pseudo-inverse
// formed from its factors in double with scipy.linalg.pinv's cut-off), at every scale, for
// singular inputs, past 128 values and with values on both sides of the cut-off; the sweep
// counts, the Moore–Penrose identity A·P·A = A on the kept part, and the exact small cases.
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

// The pseudo-inverse by its definition: V·diag(1/s)·Uᵀ over the kept part of LAPACK's SVD, the
// values above max(m, n)·eps(float32)·s₁ (scipy.linalg.pinv's default cut-off), in double; with
// the kept part's condition s₁ / s_r, r the last value kept.
struct PinvReference {
    Dense p;
    double condition = 1.0;
};

PinvReference pinv_reference(std::size_t m, std::size_t n, const std::vector<float>& values) {
    const auto svd = lapack_svd(m, n, values);
    PinvReference ref{Dense{n, m, std::vector<double>(n * m, 0.0)}};
    for (std::size_t l = 0; l < svd.s.size(); ++l) {
        if (svd.s[l] <= double(std::max(m, n)) * eps32 * svd.s[0]) continue;
        ref.condition = svd.s[0] / svd.s[l];
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < m; ++j)
                ref.p.v[i * m + j] += svd.vt[l * n + i] * svd.u[j * svd.s.size() + l] / svd.s[l];
    }
    return ref;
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

// The pseudo-inverse's bounds, with κ = s₁/s_r the kept part's condition (s_r the last value
// kept), relative to ‖P‖₂ = 1/s_r and to ‖A‖₂. P = V·diag(1/s)·Uᵀ takes the factors' departure
// from orthogonality, about √(kM)·eps as in the backward error, at its own relative size, and the
// values' absolute error, a few eps·s₁ (Weyl), relative to s_r: κ times (the term that Wedin's
// bound ‖P̂ − P‖₂ ≤ μ·‖P‖₂·‖P̂‖₂·‖E‖₂ takes at its worst). Seen through A, A·(P̂ − P)·A, the first
// stays at ‖E‖₂, while the roundings of the product, eps/s_r of random sign over its k·M entries,
// reach A's singular directions weighted by their values: κ·eps·‖A‖₂·(‖A‖_F/‖A‖₂)/√(kM). The
// constants are measured over 1000 draws (OMNAR_TEST_DRAWS=1000) on random matrices and on
// values placed about the cut-off, κ from 1 to 1.4e4; the worst stays within a half and a
// quarter of each bound.
double pinv_bound(std::size_t k, std::size_t big, double condition) {
    return (1.0 + 1.5 * std::sqrt(double(k * big)) + condition) * eps32;
}
double kept_part_bound(std::size_t k, std::size_t big, double condition, double norm_ratio) {
    const double root = std::sqrt(double(k * big));
    return (1.0 + 1.5 * root + 2.5 * condition * norm_ratio / root) * eps32;
}

// ‖X‖₂ / ‖Y‖₂ (a zero Y must be met exactly); a NaN or infinity in X is the error itself, not
// LAPACK's input.
double relative_spectral(const Dense& x, const Dense& y) {
    if (const double largest = max_abs(x); !std::isfinite(largest)) return largest;
    const double error = spectral_norm(x), norm = spectral_norm(y);
    return norm == 0.0 ? (error == 0.0 ? 0.0 : INFINITY) : error / norm;
}

// The pseudo-inverse of `values` (m × n, in `order`) held to its definition, and A·P·A to the
// kept part of A, to the bounds above.
void check_pinv(Margins& margins, std::size_t m, std::size_t n, const std::vector<float>& values,
                Order order, const std::string& draw) {
    const auto p = pinv(make_matrix(m, n, values, order).view());
    ASSERT_TRUE(p) << error_text(p);
    ASSERT_EQ(p->shape(), (omnar::Shape<2>{n, m}));
    const auto ref = pinv_reference(m, n, values);
    const Dense pd = dense(n, m, p->storage()), a = dense(m, n, values);
    const std::size_t k = std::min(m, n), big = std::max(m, n);
    margins.record("pseudoinverse", relative_spectral(pd - ref.p, ref.p),
                   pinv_bound(k, big, ref.condition), draw);
    const double norm = spectral_norm(a);
    margins.record("A·P·A", relative_spectral(a * pd * a - a * ref.p * a, a),
                   kept_part_bound(k, big, ref.condition, norm == 0.0 ? 1.0 : frobenius(a) / norm),
                   draw);
}

// `draws(1)` matrices per shape, draw d seeded by 5·m + 19·n + 1000·d (draw 0 is the matrix this
// case has always used). The shapes past 128 values reach the pseudo-inverse's heap buffer.
class JacobiAgainstLapack : public ::testing::TestWithParam<ShapeOrder> {};

TEST_P(JacobiAgainstLapack, SvdAndPseudoinverseMatchDgesvd) {
    const auto [m, n, order] = GetParam();
    Margins margins("JacobiAgainstLapack", std::to_string(m) + "x" + std::to_string(n));
    for (std::size_t d = 0; d < draws(1); ++d) {
        const auto seed = static_cast<std::uint32_t>(m * 5 + n * 19 + 1000 * d);
        const auto values = uniform_24bit(m * n, seed);
        const auto matrix = make_matrix(m, n, values, order);
        const auto result = svd_rank_revealing_with_tolerance(matrix.view(), 1e-12f);
        ASSERT_TRUE(result) << error_text(result);
        check_jacobi(margins, m, n, values, *result, std::to_string(d));
        check_pinv(margins, m, n, values, order, std::to_string(d));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, JacobiAgainstLapack,
    ::testing::Values(ShapeOrder{1, 1, Order::RowMajor}, ShapeOrder{1, 3, Order::RowMajor},
                      ShapeOrder{7, 4, Order::ColumnMajor}, ShapeOrder{4, 7, Order::ColumnMajor},
                      ShapeOrder{25, 25, Order::ReversedRows}, ShapeOrder{12, 40, Order::Padded},
                      ShapeOrder{200, 10, Order::RowMajor}, ShapeOrder{140, 130, Order::RowMajor},
                      ShapeOrder{129, 160, Order::ColumnMajor}),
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
    Margins margins("ScaledPseudoinverse", ::testing::PrintToString(GetParam()));
    check_pinv(margins, m, n, values, Order::RowMajor, "tall");
    check_pinv(margins, n, m, times(uniform_24bit(m * n, 322), GetParam()), Order::RowMajor,
               "wide");
}

INSTANTIATE_TEST_SUITE_P(Scales, ScaledJacobiSvd,
                         ::testing::Values(1e-30f, 1e-19f, 1e-12f, 1.0f, 1e9f, 1e19f, 1e30f));

// Exactly singular inputs (small integers, so the floats hold the singular matrix itself): the
// rounding noise left in place of the zero singular values is dropped, not inverted into
// entries near 1e6.
TEST(Pseudoinverse, DropsTheNoiseOfSingularMatrices) {
    Margins margins("SingularPseudoinverse", "3x3_10x7_7x10");
    check_pinv(margins, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, Order::RowMajor, "3x3");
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
        check_pinv(margins, m, n, times(a, scale), Order::RowMajor, "tall");
        check_pinv(margins, n, m, times(at, scale), Order::RowMajor, "wide");
    }
}

// U·diag(σ)·Vᵀ rounded to float, U (m × k) and V (n × k) the orthonormal factors LAPACK gives for
// random matrices of those shapes.
std::vector<float> with_singular_values(std::size_t m, std::size_t n,
                                        const std::vector<double>& sigma, std::uint32_t seed) {
    const std::size_t k = sigma.size();
    const Dense u{m, k, lapack_svd(m, k, uniform_24bit(m * k, 2 * seed)).u};
    const Dense v{n, k, lapack_svd(n, k, uniform_24bit(n * k, 2 * seed + 1)).u};
    Dense d{k, k, std::vector<double>(k * k, 0.0)};
    for (std::size_t i = 0; i < k; ++i) d.v[i * k + i] = sigma[i];
    const Dense b = u * d * transpose(v);
    return {b.v.begin(), b.v.end()};
}

// A value at or below max(m, n)·eps·s₁ counts as zero. Each row keeps k − dropped values, k =
// min(m, n), from 1 down to 1/condition (evenly in their logarithm), and puts `dropped` more
// evenly in their logarithm between k·eps and max(m, n)·eps, a window at least 16 wide: a
// cut-off at the smaller dimension, or none, would invert them into entries of 1e5 and more. The
// last row keeps a value 3 times the cut-off, which a cut-off set too high would drop. `draws(2)`
// draws of U and V per row, draw d seeded by 31·m + n + 1000·d.
struct CutOffCase {
    std::size_t m, n, dropped;
    double condition;
};

class PseudoinverseCutOff : public ::testing::TestWithParam<CutOffCase> {};

TEST_P(PseudoinverseCutOff, DropsTheValuesAtOrBelowIt) {
    const auto [m, n, dropped, condition] = GetParam();
    const std::size_t k = std::min(m, n), big = std::max(m, n), kept = k - dropped;
    std::vector<double> sigma;
    for (std::size_t i = 0; i < kept; ++i)
        sigma.push_back(kept == 1 ? 1.0 : std::pow(condition, -double(i) / double(kept - 1)));
    const double window = double(big) / double(k);
    for (std::size_t j = dropped; j >= 1; --j)
        sigma.push_back(double(k) * eps32 * std::pow(window, double(j) / double(dropped + 1)));
    Margins margins("PseudoinverseCutOff", std::to_string(m) + "x" + std::to_string(n));
    for (std::size_t d = 0; d < draws(2); ++d) {
        const auto seed = static_cast<std::uint32_t>(m * 31 + n + 1000 * d);
        const auto values = with_singular_values(m, n, sigma, seed);
        // The rounded matrix's values stay on their sides of the cut-offs, well clear of them.
        const auto s = lapack_svd(m, n, values).s;
        ASSERT_GT(s[kept - 1], 2.0 * double(big) * eps32 * s[0]);
        ASSERT_LT(s[kept], 0.75 * double(big) * eps32 * s[0]);
        ASSERT_GT(s[k - 1], 1.5 * double(k) * eps32 * s[0]);
        check_pinv(margins, m, n, values, Order::RowMajor, std::to_string(d));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, PseudoinverseCutOff,
    ::testing::Values(CutOffCase{200, 3, 1, 2.0}, CutOffCase{3, 200, 1, 2.0},
                      CutOffCase{64, 4, 2, 100.0}, CutOffCase{8, 150, 3, 1e3},
                      CutOffCase{160, 10, 4, 10.0},
                      // the smallest kept value 3 times the cut-off
                      CutOffCase{10, 200, 2, 1.0 / (3.0 * 200 * eps32)}),
    [](const auto& info) {
        return std::to_string(info.param.m) + "x" + std::to_string(info.param.n);
    });

TEST(JacobiSvd, PermuteColumns) {
    const std::vector<float> a = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(permute_columns(a, 2, 3, std::vector<std::size_t>{2, 0, 1}),
              (std::vector<float>{3, 1, 2, 6, 4, 5}));
    EXPECT_EQ(permute_columns(a, 2, 3, std::vector<std::size_t>{1}),
              (std::vector<float>{2, 0, 0, 5, 0, 0}));
}

}  // namespace jacobi_checks
