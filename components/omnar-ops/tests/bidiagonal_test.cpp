// Bidiagonalization against reference LAPACK (dgebrd: the band agrees in magnitude; the signs
// differ where LAPACK skips the reflection of a single entry and we do not), the identities
// A = U·B·Vᵀ, UᵀU = I, VᵀV = I, the exact band, the queued reflectors, the leading columns of U
// formed alone, and the column-major variant's band.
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

namespace {

using namespace omnar_ops_test;
using omnar_ops::bidiagonal::bidiagonal_diag_colmajor;
using omnar_ops::bidiagonal::bidiagonalize;
namespace reduce = omnar_ops::bidiagonal::reduce;

class BidiagonalAgainstLapack : public ::testing::TestWithParam<ShapeOrder> {};

TEST_P(BidiagonalAgainstLapack, BandMatchesDgebrdAndFactorsReconstruct) {
    const auto [m, n, order] = GetParam();
    const auto values = uniform_24bit(m * n, static_cast<std::uint32_t>(m * 7 + n));
    const auto matrix = make_matrix(m, n, values, order);
    const auto result = bidiagonalize(matrix.view());
    ASSERT_TRUE(result) << error_text(result);
    const Dense u = dense(m, m, result->u.storage()), b = dense(m, n, result->b.storage()),
                v = dense(n, n, result->v.storage());

    std::vector<double> ref(values.begin(), values.end()), d(n), e(n), tauq(n), taup(n);
    ASSERT_EQ(LAPACKE_dgebrd(LAPACK_ROW_MAJOR, m, n, ref.data(), n, d.data(), e.data(), tauq.data(),
                             taup.data()),
              0);
    // The band drifts from the double-precision one as the reflections pile up.
    const double tol = std::max(1e-4, 1e-6 * double(m * n));
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) {
                EXPECT_NEAR(std::abs(b(i, j)), std::abs(d[i]), tol) << i;
            } else if (j == i + 1) {
                EXPECT_NEAR(std::abs(b(i, j)), std::abs(e[i]), tol) << i;
            } else {
                EXPECT_EQ(b(i, j), 0.0) << i << "," << j;
            }
        }
    EXPECT_LT(orthogonality_error(u), 1e-5);
    EXPECT_LT(orthogonality_error(v), 1e-5);
    EXPECT_LT(max_abs_diff(u * b * transpose(v), dense(m, n, values)), 2e-5);

    // The column-major band has the same magnitudes.
    const auto band = bidiagonal_diag_colmajor(matrix.view());
    ASSERT_TRUE(band);
    ASSERT_EQ(band->first.size(), n);
    ASSERT_EQ(band->second.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(std::abs(band->first[i]), std::abs(d[i]), tol) << i;
        EXPECT_NEAR(std::abs(band->second[i]), i + 1 < n ? std::abs(e[i]) : 0.0, tol) << i;
    }

    const auto row_major = bidiagonalize(make_matrix(m, n, values).view());
    EXPECT_EQ(values_of(result->u), values_of(row_major->u));
    EXPECT_EQ(values_of(result->b), values_of(row_major->b));
    EXPECT_EQ(values_of(result->v), values_of(row_major->v));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BidiagonalAgainstLapack,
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

// The singular values of B (by dbdsqr in double) against dgesvd's of A, in units of eps·s_max:
// float sums over a column's m entries once cost them 2 to 6 (at 128 × 128 and 3000 × 2); the
// band of either entry point keeps them to about one. One matrix's error depends on how its
// roundings fall, which differs between SIMD instances (single draws reached 1.2 on some), so the
// bound holds the median over five draws: a stable reduction's median stays near half an ulp of
// the largest value (at most 0.65 on every instance), a sum whose error grows with m moves every
// draw.
class BidiagonalBandAccuracy
    : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

double band_value_error(std::vector<double> d, std::vector<double> e,
                        const std::vector<double>& ref) {
    const lapack_int n = static_cast<lapack_int>(d.size());
    EXPECT_EQ(LAPACKE_dbdsqr(LAPACK_COL_MAJOR, 'U', n, 0, 0, 0, d.data(), e.data(), nullptr, 1,
                             nullptr, 1, nullptr, 1),
              0);
    double worst = 0.0;
    for (std::size_t i = 0; i < d.size(); ++i) worst = std::max(worst, std::abs(d[i] - ref[i]));
    return worst / (std::numeric_limits<float>::epsilon() * ref[0]);
}

double median(std::vector<double> v) {
    std::ranges::nth_element(v, v.begin() + v.size() / 2);
    return v[v.size() / 2];
}

TEST_P(BidiagonalBandAccuracy, KeepsTheSingularValuesToAboutAnUlpOfTheLargest) {
    const auto [m, n] = GetParam();
    std::vector<double> full_errors, band_errors;
    for (std::uint32_t draw = 0; draw < 5; ++draw) {
        const auto seed = static_cast<std::uint32_t>(m * 5 + n) + 1000 * draw;
        const auto values = uniform_24bit(m * n, seed);
        const auto ref = lapack_svd(m, n, values).s;
        const auto matrix = make_matrix(m, n, values);
        const auto result = bidiagonalize(matrix.view());
        ASSERT_TRUE(result) << error_text(result);
        const auto b = values_of(result->b);
        std::vector<double> d(n), e(n > 1 ? n - 1 : 1, 0.0);
        for (std::size_t j = 0; j < n; ++j) d[j] = b[j * n + j];
        for (std::size_t j = 0; j + 1 < n; ++j) e[j] = b[j * n + j + 1];
        full_errors.push_back(band_value_error(d, e, ref));
        const auto band = bidiagonal_diag_colmajor(matrix.view());
        ASSERT_TRUE(band) << error_text(band);
        band_errors.push_back(band_value_error({band->first.begin(), band->first.end()},
                                               {band->second.begin(), band->second.end() - 1},
                                               ref));
    }
    EXPECT_LE(median(full_errors), 1.5);
    EXPECT_LE(median(band_errors), 1.5);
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
