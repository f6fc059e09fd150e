// Bidiagonalization: the identities A = U·B·Vᵀ, UᵀU = I, VᵀV = I held to the backward error of a
// Householder reduction, the band's singular values (of either entry point) against reference
// LAPACK's (dgesvd) of A, the exact band, the same bits under every layout, the queued
// reflectors, the leading columns of U formed alone, and the exact small cases.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/bidiagonal.hpp"
#include "test_support/draws.hpp"

namespace bidiagonal_checks {

using namespace omnar_ops_test;
using omnar_ops::bidiagonal::bidiagonal_diag_colmajor;
using omnar_ops::bidiagonal::bidiagonalize;
using test_support::draws;
using test_support::Margins;
namespace reduce = omnar_ops::bidiagonal::reduce;

// The backward error of the n left and n − 1 right reflections (the rounding analysis beside
// relative_residual, test_support/dense.hpp), in forms fitted at both ends to the worst of
// OMNAR_TEST_DRAWS=1000 under the AVX-512, AVX2 and portable instances (measure_margins.sh 1000
// '*Bidiagonal*'), every shape from 1 × 1 to 140 × 135 keeping its worst within 2–3.4× of the
// bound:
// - ‖A − U·B·Vᵀ‖_F ≤ 9.5·eps·‖A‖_F. The form a + b·√n fits with b = 0: the worst stays at
//   3.0–4.6 eps from 1 × 1 to 140 × 135, the reflectors' norms and long sums being taken in
//   double, so that the few roundings of each entry's last updates set it, not their count.
// - ‖QᵀQ − I‖_F ≤ (7 + 2.5·√p·n^¼)·eps for a factor of order p (U: m, V: n) built from about n
//   reflections: √p of p columns each a little off, and less than the random walk's √n in the
//   count of reflections. Worst: 4.0–5.7 eps at 2 and 3 columns, 38.8 (U) and 45.3 (V) at
//   140 × 135, 28.3 for U at 150 × 40.
// - ‖E‖₂ ≤ 8.5·eps·‖A‖₂ for A + E = P·B·Rᵀ, P and R the nearest orthogonal matrices to U and V
//   (two_sided_backward_error). Measured, not derived: the analysis gives ‖E‖₂ ≤ ‖E‖_F ≤
//   c·√n·eps·‖A‖_F, but E, spread like A over all directions, keeps ‖E‖₂/‖A‖₂ near its
//   ‖E‖_F/‖A‖_F, which the reconstruction shows flat. Worst: 2.6–4.0 eps·‖A‖₂ at every shape.
//   It holds U, B and V together: a scale moved from U or V into B keeps U·B·Vᵀ but not P·B·Rᵀ.
// B's singular values are exactly those of A + E, so by Weyl's theorem each lies within ‖E‖₂ of
// A's: the values check takes the bound on ‖E‖₂, derived, not measured. Weyl's theorem is sharp
// only for an E aligned with one singular pair, as it can be at the smallest shapes (bound over
// worst 3.2 at 1 × 1, 2.9 at 3 × 2, 2.2 at 5 × 3); with more columns a value's error is a fraction
// of ‖E‖₂, and the bound is loose there (9.0× at 140 × 135): a bound derived from ‖E‖ cannot
// follow it. The measured bound on the other entry point's band, below, is the sharp one.
double reconstruction_bound() { return 9.5 * eps32; }
double orthogonality_bound(std::size_t order, std::size_t n) {
    return (7.0 + 2.5 * std::sqrt(double(order)) * std::pow(double(n), 0.25)) * eps32;
}
double backward_error_bound() { return 8.5 * eps32; }

// The column-major entry point forms no factors, so its band's values are held to a measured
// bound: the worst of 1000 draws falls from 2.2·eps·‖A‖₂ at 3 × 2 to 1.0 at 140 × 135, each
// value's error averaging more roundings, as 8·n^(−¼)·eps·‖A‖₂ does at 2.1–3.6× the worst.
double band_value_bound(std::size_t n) { return 8.0 * std::pow(double(n), -0.25) * eps32; }

// The reference values (dgesvd) and the band's (dbdsqr) in double: their own errors, some
// multiple of max(m, n)·2^-53 relative to σ₁, are below 1e-12 here, where the bounds above are
// 1e-7.
constexpr double reference_error = 1e-12;

// The singular values of the band (d, e) by dbdsqr in double, against the reference values.
double band_value_error(std::vector<double> d, std::vector<double> e,
                        const std::vector<double>& reference) {
    const lapack_int n = static_cast<lapack_int>(d.size());
    EXPECT_EQ(LAPACKE_dbdsqr(LAPACK_COL_MAJOR, 'U', n, 0, 0, 0, d.data(), e.data(), nullptr, 1,
                             nullptr, 1, nullptr, 1),
              0);
    return singular_value_error(d, reference);
}

// The band of B (its diagonal and superdiagonal) from the full factors.
double full_band_value_error(const std::vector<float>& b, std::size_t n,
                             const std::vector<double>& reference) {
    std::vector<double> d(n), e(n > 1 ? n - 1 : 1, 0.0);
    for (std::size_t j = 0; j < n; ++j) d[j] = b[j * n + j];
    for (std::size_t j = 0; j + 1 < n; ++j) e[j] = b[j * n + j + 1];
    return band_value_error(std::move(d), std::move(e), reference);
}

double column_major_band_value_error(const std::pair<std::vector<float>, std::vector<float>>& band,
                                     const std::vector<double>& reference) {
    const auto& [d, e] = band;
    return band_value_error({d.begin(), d.end()}, {e.begin(), e.end() - 1}, reference);
}

// `draws(1)` matrices per shape, draw d seeded by 7·m + n + 1000·d; each also under the other
// layouts, where both entry points must give their row-major results bit for bit.
using Shape = std::pair<std::size_t, std::size_t>;

std::string shape_case_name(const ::testing::TestParamInfo<Shape>& info) {
    return shape_name(info.param.first, info.param.second);
}

class BidiagonalReduction : public ::testing::TestWithParam<Shape> {};

TEST_P(BidiagonalReduction, IsBackwardStableAndKeepsTheSingularValues) {
    const auto [m, n] = GetParam();
    Margins margins("BidiagonalReduction", shape_name(m, n));
    for (std::size_t d = 0; d < draws(1); ++d) {
        const std::string draw = std::to_string(d);
        const auto values = uniform_24bit(m * n, static_cast<std::uint32_t>(7 * m + n + 1000 * d));
        const auto matrix = make_matrix(m, n, values);
        const auto result = bidiagonalize(matrix.view());
        ASSERT_TRUE(result) << error_text(result);
        const Dense a = dense(m, n, values), u = dense(m, m, result->u.storage()),
                    b = dense(m, n, result->b.storage()), v = dense(n, n, result->v.storage());
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                if (j != i && j != i + 1) {
                    EXPECT_EQ(b(i, j), 0.0) << i << "," << j;
                }
            }
        margins.record("reconstruction", relative_residual(a, u * b * transpose(v)),
                       reconstruction_bound(), draw);
        margins.record("U orthogonality", orthogonality_residual(u), orthogonality_bound(m, n),
                       draw);
        margins.record("V orthogonality", orthogonality_residual(v), orthogonality_bound(n, n),
                       draw);

        const auto reference = lapack_svd(m, n, values).s;
        margins.record("backward error", two_sided_backward_error(a, u, b, v) / reference[0],
                       backward_error_bound() + reference_error, draw);
        margins.record("values", full_band_value_error(values_of(result->b), n, reference),
                       backward_error_bound() + reference_error, draw);
        const auto band = bidiagonal_diag_colmajor(matrix.view());
        ASSERT_TRUE(band) << error_text(band);
        ASSERT_EQ(band->first.size(), n);
        ASSERT_EQ(band->second.size(), n);
        EXPECT_EQ(band->second.back(), 0.0f);
        margins.record("band values", column_major_band_value_error(*band, reference),
                       band_value_bound(n) + reference_error, draw);

        for (const Order order : {Order::ColumnMajor, Order::ReversedRows, Order::Padded}) {
            const auto strided = bidiagonalize(make_matrix(m, n, values, order).view());
            ASSERT_TRUE(strided) << error_text(strided);
            EXPECT_EQ(bits_of(strided->u.storage()), bits_of(result->u.storage()))
                << order_name(order);
            EXPECT_EQ(bits_of(strided->b.storage()), bits_of(result->b.storage()))
                << order_name(order);
            EXPECT_EQ(bits_of(strided->v.storage()), bits_of(result->v.storage()))
                << order_name(order);
            const auto strided_band =
                bidiagonal_diag_colmajor(make_matrix(m, n, values, order).view());
            ASSERT_TRUE(strided_band) << error_text(strided_band);
            EXPECT_EQ(bits_of(strided_band->first), bits_of(band->first)) << order_name(order);
            EXPECT_EQ(bits_of(strided_band->second), bits_of(band->second)) << order_name(order);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BidiagonalReduction,
                         ::testing::Values(Shape{1, 1}, Shape{3, 2}, Shape{5, 3}, Shape{20, 20},
                                           Shape{40, 20}, Shape{64, 48}, Shape{150, 40},
                                           Shape{140, 135}),
                         shape_case_name);

// The SVD forms only U's n leading columns; they are the full U's columns bit for bit, whatever
// the SIMD tails of the column lengths and the layout, and B and V do not change.
class LeadingColumnsOfU : public ::testing::TestWithParam<ShapeOrder> {};

TEST_P(LeadingColumnsOfU, EqualTheFullFactorsColumnsBitForBit) {
    const auto [m, n, order] = GetParam();
    const auto values = uniform_24bit(m * n, static_cast<std::uint32_t>(m * 5 + n));
    const auto matrix = make_matrix(m, n, values, order);
    const auto full = bidiagonalize(matrix.view());
    const auto thin = reduce::reduce_with_leading_u(matrix.view(), m, n, n);
    ASSERT_TRUE(full) << error_text(full);
    ASSERT_TRUE(thin) << error_text(thin);
    ASSERT_EQ(thin->ut.size(), n * m);
    const auto u = full->u.storage();
    std::vector<float> leading(n * m);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) leading[j * m + i] = u[i * m + j];
    EXPECT_EQ(bits_of(thin->ut), bits_of(leading));
    EXPECT_EQ(bits_of(thin->b), bits_of(full->b.storage()));
    EXPECT_EQ(bits_of(thin->v), bits_of(full->v.storage()));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LeadingColumnsOfU,
    ::testing::Values(ShapeOrder{1, 1, Order::RowMajor}, ShapeOrder{9, 1, Order::ColumnMajor},
                      ShapeOrder{2, 2, Order::RowMajor}, ShapeOrder{23, 23, Order::Padded},
                      ShapeOrder{70, 17, Order::RowMajor}, ShapeOrder{129, 65, Order::ReversedRows},
                      ShapeOrder{300, 4, Order::ColumnMajor}, ShapeOrder{1000, 1, Order::RowMajor}),
    shape_order_name);

// On larger and longer matrices each singular value's error averages many roundings and stays near
// an ulp of the largest, where sums of a column's m entries in float, which the reductions take in
// double, would not: they reach 33·eps·‖A‖₂ at 3000 × 2 and 13 at 600 × 40 in the row-major
// reduction, 12 and 4 in the column-major one. The bounds are measured, one per entry point,
// about twice the worst of 1000 draws under every instance: the row-major reduction's worst is
// 0.85–1.7·eps·‖A‖₂ (1.7 at 3000 × 2), the column-major one's 0.5–2.0 (2.0 at 600 × 40 under
// AVX2). One constant for shapes so unlike leaves the square ones 4–5× and the column-major
// 3000 × 2 8.7×, which its float-sum fault still exceeds. `draws(5)` matrices per shape, draw d
// seeded by 5·m + n + 1000·d.
constexpr double long_sum_value_bound = 3.5 * eps32;
constexpr double long_sum_band_value_bound = 4.2 * eps32;

class BidiagonalBandAccuracy : public ::testing::TestWithParam<Shape> {};

TEST_P(BidiagonalBandAccuracy, KeepsTheSingularValuesToAboutAnUlpOfTheLargest) {
    const auto [m, n] = GetParam();
    Margins margins("BidiagonalBandAccuracy", shape_name(m, n));
    for (std::size_t d = 0; d < draws(5); ++d) {
        const std::string draw = std::to_string(d);
        const auto values = uniform_24bit(m * n, static_cast<std::uint32_t>(5 * m + n + 1000 * d));
        const auto reference = lapack_svd(m, n, values).s;
        const auto matrix = make_matrix(m, n, values);
        const auto result = bidiagonalize(matrix.view());
        ASSERT_TRUE(result) << error_text(result);
        margins.record("values", full_band_value_error(values_of(result->b), n, reference),
                       long_sum_value_bound, draw);
        const auto band = bidiagonal_diag_colmajor(matrix.view());
        ASSERT_TRUE(band) << error_text(band);
        margins.record("band values", column_major_band_value_error(*band, reference),
                       long_sum_band_value_bound, draw);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BidiagonalBandAccuracy,
                         ::testing::Values(Shape{128, 128}, Shape{200, 200}, Shape{600, 40},
                                           Shape{3000, 2}),
                         shape_case_name);

TEST(Bidiagonal, QueuedReflectorsEqualReflectorsAppliedAtOnce) {
    const std::size_t p = 9, c = 5;
    auto vectors = uniform_24bit(p * c, 21);
    const auto betas = uniform_24bit(c, 22, 0.1f, 0.5f);
    const auto q0 = uniform_24bit(p * p, 23);
    auto queued = q0, one_by_one = q0;
    reduce::apply_reflectors_right(vectors, betas, c, queued, p);
    for (std::size_t i = 0; i < c; ++i)
        reduce::apply_reflectors_right(std::span(vectors).subspan(i * p, p),
                                       std::span(betas).subspan(i, 1), 1, one_by_one, p);
    EXPECT_EQ(queued, one_by_one);
    EXPECT_NE(fatal_message([&] {
                  reduce::apply_reflectors_right(vectors, betas, c + 1, queued, p);
              }).find("queued reflector lies inside the queue"),
              std::string::npos);
    EXPECT_EQ(reduce::identity(3), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_TRUE(reduce::identity(0).empty());
}

TEST(Bidiagonal, SmallCasesAreExact) {
    struct Case {
        std::size_t m, n;
        std::vector<float> a, u, b, v, d, e;
    };
    const Case cases[] = {
        {1, 1, {2}, {-1}, {-2}, {1}, {2}, {0}},  // the reflector of [2] is H = −1
        {2, 1, {3, 4}, {}, {-5, 0}, {1}, {-5}, {0}},
        {2, 2, {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 0}, {1, 0, 0, 1}, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        const auto r = bidiagonalize(make_matrix(c.m, c.n, c.a).view());
        ASSERT_TRUE(r);
        if (!c.u.empty()) {
            EXPECT_EQ(values_of(r->u), c.u);
        }
        EXPECT_EQ(values_of(r->b), c.b);
        EXPECT_EQ(values_of(r->v), c.v);
        const auto band = bidiagonal_diag_colmajor(make_matrix(c.m, c.n, c.a).view());
        EXPECT_EQ(band->first, c.d);
        EXPECT_EQ(band->second, c.e);
    }

    // A zero first column gives no left reflector: B[0][0] is exactly 0.
    const auto zero_column = bidiagonalize(make_matrix(3, 2, {0, 1, 0, 2, 0, 3}).view());
    EXPECT_EQ(values_of(zero_column->b)[0], 0.0f);
    EXPECT_EQ(values_of(zero_column->u)[0], 1.0f);
}

TEST(Bidiagonal, EmptyShapes) {
    const auto no_columns = bidiagonalize(make_matrix(3, 0, {}).view());
    ASSERT_TRUE(no_columns);
    EXPECT_EQ(values_of(no_columns->u), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(no_columns->b.shape(), (omnar::Shape<2>{3, 0}));
    EXPECT_EQ(no_columns->v.shape(), (omnar::Shape<2>{0, 0}));
    const auto empty = bidiagonalize(make_matrix(0, 0, {}).view());
    EXPECT_EQ(empty->u.shape(), (omnar::Shape<2>{0, 0}));
    const auto band = bidiagonal_diag_colmajor(make_matrix(3, 0, {}).view());
    EXPECT_TRUE(band->first.empty() && band->second.empty());

    // U of a [2^32, 0] matrix would hold 2^64 values: allocating it fails, where the wrapped
    // size once let the identity's diagonal be written out of bounds.
    const std::vector<float> nothing;
    const omnar::ArrayView huge(nothing, omnar::Layout<2>{{std::size_t{1} << 32, 0}, {0, 1}, 0});
    EXPECT_THROW((void)bidiagonalize(huge), std::length_error);
    EXPECT_THROW((void)reduce::identity(std::size_t{1} << 32), std::length_error);
}

TEST(Bidiagonal, Errors) {
    const auto wide = make_matrix(2, 3, std::vector<float>(6, 1.0f));
    EXPECT_EQ(error_text(bidiagonalize(wide.view())), "Shape mismatch: lhs [2, 3], rhs [3, 3]");
    EXPECT_EQ(error_text(bidiagonal_diag_colmajor(wide.view())),
              "Shape mismatch: lhs [2, 3], rhs [3, 3]");
    for (const float bad : {NAN, INFINITY, -INFINITY})
        for (std::size_t at = 0; at < 6; at += 5) {
            std::vector<float> a(6, 1.0f);
            a[at] = bad;
            EXPECT_EQ(error_text(bidiagonalize(make_matrix(3, 2, a).view())),
                      "Storage error: bidiagonalization input contains a non-finite value");
        }
}

}  // namespace bidiagonal_checks
