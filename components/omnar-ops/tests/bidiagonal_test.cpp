// Bidiagonalization: the identities A = U·B·Vᵀ, UᵀU = I, VᵀV = I held to the backward error of a
// Householder reduction, the band's singular values (of either entry point) against reference
// LAPACK's (dgesvd) of A, the exact band, the same bits under every layout, the queued
// reflectors, the leading columns of U formed alone, and the exact small cases.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/bidiagonal.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::bidiagonal::bidiagonal_diag_colmajor;
using omnar_ops::bidiagonal::bidiagonalize;
namespace reduce = omnar_ops::bidiagonal::reduce;

// Householder reflections are backward stable (Higham, Lemma 19.3 and Thm 19.4): the n left and
// n − 1 right reflections leave A + E = U·B·Vᵀ for exactly orthogonal U and V near the computed
// ones. Every column of A takes part in up to 2n − 1 of them, each leaving a relative error of a
// few eps; these add up like a random walk (the probabilistic rounding analysis of Higham and
// Mary), so each column comes out with a relative error of about √n·eps: ‖E‖_F ≤ c·√n·eps·‖A‖_F,
// and the factors' columns, each as far off, leave ‖UᵀU − I‖_F and ‖VᵀV − I‖_F ≤ c·n·eps.
// The count is n, the number of reflections a column passes; their length m enters only through
// their sums, which the left update takes in blocks of 16 rows added in double. Only the constants
// are measured: over 300 seeds per shape and SIMD instance the worst reconstruction is
// 4.3·√n·eps and the worst orthogonality 4·n·eps, both at 1 × 1 (one reflection of a single
// entry; at most 4.67·eps over every float), and 0.34·√n·eps and 0.33·n·eps at 140 × 135.
constexpr double reconstruction_constant = 9.5;
constexpr double orthogonality_constant = 8.5;

// B's singular values differ from A's by at most ‖E‖₂ (Weyl), and the same for the band of the
// column-major entry point; with E as above that is c·eps·‖A‖₂. Only the constant is measured:
// over 300 seeds per shape and instance the worst is 2.7·eps·‖A‖₂ (at 1 × 1 and 3 × 2).
constexpr double value_constant = 6.5;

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

class BidiagonalReduction : public ::testing::TestWithParam<ShapeOrder> {};

TEST_P(BidiagonalReduction, IsBackwardStableAndKeepsTheSingularValues) {
    const auto [m, n, order] = GetParam();
    const auto values = uniform_24bit(m * n, static_cast<std::uint32_t>(m * 7 + n));
    const auto matrix = make_matrix(m, n, values, order);
    const auto result = bidiagonalize(matrix.view());
    ASSERT_TRUE(result) << error_text(result);
    const Dense u = dense(m, m, result->u.storage()), b = dense(m, n, result->b.storage()),
                v = dense(n, n, result->v.storage());
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (j != i && j != i + 1) {
                EXPECT_EQ(b(i, j), 0.0) << i << "," << j;
            }
        }
    EXPECT_LE(relative_residual(dense(m, n, values), u * b * transpose(v)),
              reconstruction_constant * std::sqrt(double(n)) * eps32);
    EXPECT_LE(orthogonality_residual(u), orthogonality_constant * double(n) * eps32);
    EXPECT_LE(orthogonality_residual(v), orthogonality_constant * double(n) * eps32);

    const auto reference = lapack_svd(m, n, values).s;
    EXPECT_LE(full_band_value_error(values_of(result->b), n, reference), value_constant * eps32);
    const auto band = bidiagonal_diag_colmajor(matrix.view());
    ASSERT_TRUE(band) << error_text(band);
    ASSERT_EQ(band->first.size(), n);
    ASSERT_EQ(band->second.size(), n);
    EXPECT_EQ(band->second.back(), 0.0f);
    EXPECT_LE(column_major_band_value_error(*band, reference), value_constant * eps32);

    const auto row_major = bidiagonalize(make_matrix(m, n, values).view());
    EXPECT_EQ(bits_of(result->u.storage()), bits_of(row_major->u.storage()));
    EXPECT_EQ(bits_of(result->b.storage()), bits_of(row_major->b.storage()));
    EXPECT_EQ(bits_of(result->v.storage()), bits_of(row_major->v.storage()));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BidiagonalReduction,
    ::testing::Values(ShapeOrder{1, 1, Order::RowMajor}, ShapeOrder{5, 3, Order::ColumnMajor},
                      ShapeOrder{3, 2, Order::ColumnMajor}, ShapeOrder{20, 20, Order::RowMajor},
                      ShapeOrder{40, 20, Order::Padded}, ShapeOrder{40, 20, Order::ReversedRows},
                      ShapeOrder{150, 40, Order::RowMajor},
                      ShapeOrder{140, 135, Order::ColumnMajor}),
    shape_order_name);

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

// On larger matrices each singular value's error averages many roundings and stays near an ulp
// of the largest: the bound above with the constant measured on these shapes, where over 300
// seeds per shape and instance the worst of either entry point is 1.5·eps·‖A‖₂ (at 600 × 40).
// Float sums over a column's m entries, where the reduction sums in double, reach 33 at 3000 × 2
// and 13 at 600 × 40 in the row-major reduction, 12 and 4 in the column-major one (at 128 × 128
// and 200 × 200 they stay below 5, under this bound in most draws). The largest of five draws,
// each with its own roundings.
constexpr double large_matrix_value_constant = 3.4;

class BidiagonalBandAccuracy
    : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(BidiagonalBandAccuracy, KeepsTheSingularValuesToAboutAnUlpOfTheLargest) {
    const auto [m, n] = GetParam();
    double full_worst = 0.0, band_worst = 0.0;
    for (std::uint32_t draw = 0; draw < 5; ++draw) {
        const auto seed = static_cast<std::uint32_t>(m * 5 + n) + 1000 * draw;
        const auto values = uniform_24bit(m * n, seed);
        const auto reference = lapack_svd(m, n, values).s;
        const auto matrix = make_matrix(m, n, values);
        const auto result = bidiagonalize(matrix.view());
        ASSERT_TRUE(result) << error_text(result);
        full_worst =
            std::max(full_worst, full_band_value_error(values_of(result->b), n, reference));
        const auto band = bidiagonal_diag_colmajor(matrix.view());
        ASSERT_TRUE(band) << error_text(band);
        band_worst = std::max(band_worst, column_major_band_value_error(*band, reference));
    }
    EXPECT_LE(full_worst, large_matrix_value_constant * eps32);
    EXPECT_LE(band_worst, large_matrix_value_constant * eps32);
}

INSTANTIATE_TEST_SUITE_P(Shapes, BidiagonalBandAccuracy,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{128, 128},
                                           std::pair<std::size_t, std::size_t>{200, 200},
                                           std::pair<std::size_t, std::size_t>{600, 40},
                                           std::pair<std::size_t, std::size_t>{3000, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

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

}  // namespace
