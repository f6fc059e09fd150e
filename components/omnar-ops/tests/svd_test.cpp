// SVD by implicit bidiagonal QR: the backward error E measured on each input (A + E has the
// computed values and exactly orthogonal factors next to the computed ones) and the identities
// A = U·diag(s)·Vᵀ, UᵀU = I, VᵀV = I held to the rounding analysis, the values and vectors against
// reference LAPACK's (dgesvd) within what Weyl's and Wedin's theorems allow, the ordering, the same
// bits under every layout, the input checks and the exact small cases; the same matrices at every
// scale of float, graded bands, close pairs of values, singular bands and the relative rank test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/bidiagonal_qr.hpp"
#include "test_support/draws.hpp"

namespace svd_checks {

using namespace omnar_ops_test;
using omnar_ops::bidiagonal_qr::singular_values;
using omnar_ops::bidiagonal_qr::svd_decompose;

// The bounds, k = min(m, n). The rounding analysis is relative_residual's (dense.hpp): the
// reduction and the rotations leave A + E = P·diag(s)·Rᵀ for exactly orthogonal P and R near the
// computed U and V, with ‖E‖_F ≤ c·√k·eps·‖A‖_F and ‖UᵀU − I‖_F ≤ c·k·eps. Each form follows how
// the worst correct result grows with k: a few roundings of their own at the smallest orders (a
// reflection of one entry, the final rounding of each value), then √k for the backward error in
// the 2-norm and the reconstruction, and k for the orthogonality. The constants are measured:
// OMNAR_TEST_DRAWS=1000 (scripts/measure_margins.sh) prints bound ÷ worst for every family, size
// and check on each SIMD instance; it stays between 2 and 4 but where a comment says otherwise.

// ‖E‖₂ / ‖A‖₂, the backward error measured on the input (test_support::two_sided_backward_error):
// what a fault in the values, the vectors or the order meets, since it moves E along. The close
// pairs below, which take more steps than random matrices of their order, reach 1/2.2 of it. A
// deflation threshold 8 times the intended one drops couplings of a few eps·‖A‖₂, inside the
// rounding noise of correct results, and no check needs to see it (32 times fails this one).
//
// The same bound holds max |s_i − σ_i| / ‖A‖₂ for the decomposition's values: they are exactly
// those of A + E, so Weyl's theorem allows them ‖E‖₂. That is reached only where E lines up with
// one singular pair (a single column or row, close pairs); on larger random matrices the values
// stay near an ulp of ‖A‖₂ and the bound is up to 27 times the worst.
double backward_bound(std::size_t k) { return (8.0 + 1.6 * std::sqrt(double(k))) * eps32; }

// ‖A − U·diag(s)·Vᵀ‖_F / ‖A‖_F.
double reconstruction_bound(std::size_t k) { return (8.5 + 2.5 * std::sqrt(double(k))) * eps32; }

// ‖UᵀU − I‖_F and ‖VᵀV − I‖_F.
double orthogonality_bound(std::size_t k) { return (9.0 + 2.6 * double(k)) * eps32; }

// max |s_i − σ_i| / ‖A‖₂ for the values alone, which have no factors and so no E to measure.
// Weyl's theorem with ‖E‖₂ again, but the analysis above bounds ‖E‖_F by √k·eps·‖A‖_F, nothing
// as sharp as c·eps·‖A‖₂: this constant is measured. The error does not grow with k (the band is
// iterated in double, so a value's error is the reduction's E seen along its own pair, and its
// rounding to float): the worst, 2.7·eps·‖A‖₂, comes at the small and the rank-deficient orders;
// at the largest the bound is up to 7 times the worst, and a single column or row (its norm,
// within half an ulp) keeps 12.
constexpr double value_bound = 6.0 * eps32;

// Reference LAPACK (dgesvd, in double) is itself exact for A + E_ref with ‖E_ref‖₂ a few
// (m + n)·eps₆₄·‖A‖₂ (Higham, §19.6); Wedin's bound below counts it beside ours.
double reference_error(std::size_t m, std::size_t n, double norm) {
    return 8.0 * double(m + n) * std::numeric_limits<double>::epsilon() * norm;
}

// The checks every decomposition passes, against LAPACK's of the same float data: the order; the
// backward error, the identities and the values held to their bounds; and the vectors held to
// twice what Wedin's theorem allows with the backward error measured on this input. A fault in
// the vectors moves E along, and meets E's bound.
void check_decomposition(Margins& margins, std::size_t m, std::size_t n,
                         const std::vector<float>& values,
                         const omnar_ops::SvdDecomposition& result, const std::string& draw) {
    const std::size_t k = std::min(m, n);
    ASSERT_EQ(result.s.size(), k);
    ASSERT_EQ(result.u.shape(), (omnar::Shape<2>{m, k}));
    ASSERT_EQ(result.v.shape(), (omnar::Shape<2>{n, k}));
    for (std::size_t i = 1; i < k; ++i) EXPECT_GE(result.s[i - 1], result.s[i]) << i;
    const auto reference = lapack_svd(m, n, values);
    const Dense a = dense(m, n, values), u = dense(m, k, result.u.storage()),
                v = dense(n, k, result.v.storage()), s = diagonal(k, k, result.s);
    const double norm = reference.s[0];
    const double backward = two_sided_backward_error(a, u, s, v);
    margins.record("backward error", backward / norm, backward_bound(k), draw);
    margins.record("reconstruction", relative_residual(a, u * s * transpose(v)),
                   reconstruction_bound(k), draw);
    margins.record("U orthogonality", orthogonality_residual(u), orthogonality_bound(k), draw);
    margins.record("V orthogonality", orthogonality_residual(v), orthogonality_bound(k), draw);
    margins.record("values", singular_value_error(result.s, reference.s),
                   backward_bound(k), draw);
    margins.record_fraction(
        "vectors (Wedin)",
        wedin_fraction(m, n, u, result.s, v, reference, backward + reference_error(m, n, norm)),
        draw);
}

// The values alone, against LAPACK's.
void check_values(Margins& margins, std::size_t m, std::size_t n, const std::vector<float>& values,
                  const std::vector<float>& s, const std::string& draw) {
    margins.record("values alone", singular_value_error(s, lapack_svd(m, n, values).s),
                   value_bound, draw);
}

// `draws(1)` matrices per shape, draw d seeded by 11·m + 3·n + 1000·d (draw 0 is the matrix this
// case has always used); every layout gives the same bits as the row-major one.
class SvdAgainstLapack : public ::testing::TestWithParam<ShapeOrder> {};

TEST_P(SvdAgainstLapack, IsBackwardStableAndMatchesDgesvd) {
    const auto [m, n, order] = GetParam();
    Margins margins("SvdAgainstLapack", shape_name(m, n));
    for (std::size_t d = 0; d < draws(1); ++d) {
        const auto seed = static_cast<std::uint32_t>(m * 11 + n * 3 + 1000 * d);
        const auto values = uniform_24bit(m * n, seed);
        const auto matrix = make_matrix(m, n, values, order);
        const auto result = svd_decompose(matrix.view());
        ASSERT_TRUE(result) << error_text(result) << " draw " << d;
        check_decomposition(margins, m, n, values, *result, std::to_string(d));

        const auto alone = singular_values(matrix.view());
        ASSERT_TRUE(alone) << error_text(alone);
        check_values(margins, m, n, values, *alone, std::to_string(d));

        const auto row_major = svd_decompose(make_matrix(m, n, values).view());
        EXPECT_EQ(bits_of(result->s), bits_of(row_major->s));
        EXPECT_EQ(bits_of(result->u.storage()), bits_of(row_major->u.storage()));
        EXPECT_EQ(bits_of(result->v.storage()), bits_of(row_major->v.storage()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, SvdAgainstLapack,
    ::testing::Values(ShapeOrder{1, 1, Order::RowMajor}, ShapeOrder{1, 5, Order::RowMajor},
                      ShapeOrder{6, 1, Order::ColumnMajor}, ShapeOrder{6, 4, Order::ColumnMajor},
                      ShapeOrder{4, 6, Order::Padded}, ShapeOrder{30, 30, Order::RowMajor},
                      ShapeOrder{50, 20, Order::ReversedRows},
                      ShapeOrder{20, 50, Order::ColumnMajor}, ShapeOrder{140, 60, Order::RowMajor},
                      ShapeOrder{3000, 2, Order::ReversedRows},
                      ShapeOrder{3, 700, Order::ColumnMajor}),
    shape_order_name);

// Larger matrices, for either entry point. Float LAPACK (sgesdd) reaches 10 to 27·eps·‖A‖₂ in
// value error on them; ours once did as its order or row count grew (19 at 128 × 128 with the
// band iterated in float, 6 at 3000 × 2 with float column sums). `draws(3)` matrices per shape,
// draw d seeded by 7·m + n + 1000·d.
class SvdValueAccuracy : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(SvdValueAccuracy, StaysNearAnUlpOfTheLargestValue) {
    const auto [m, n] = GetParam();
    Margins margins("SvdLarge", shape_name(m, n));
    for (std::size_t d = 0; d < draws(3); ++d) {
        const auto values = uniform_24bit(m * n, static_cast<std::uint32_t>(m * 7 + n + 1000 * d));
        const auto full = svd_decompose(make_matrix(m, n, values).view());
        ASSERT_TRUE(full) << error_text(full);
        check_decomposition(margins, m, n, values, *full, std::to_string(d));
        const auto alone = singular_values(make_matrix(m, n, values).view());
        ASSERT_TRUE(alone) << error_text(alone);
        check_values(margins, m, n, values, *alone, std::to_string(d));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SvdValueAccuracy,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{128, 128},
                                           std::pair<std::size_t, std::size_t>{300, 40},
                                           std::pair<std::size_t, std::size_t>{40, 300},
                                           std::pair<std::size_t, std::size_t>{3000, 2}),
                         [](const auto& info) {
                             return shape_name(info.param.first, info.param.second);
                         });

// Singular values in close pairs (σ and σ·(1 − 3e-6), halving from pair to pair) under random
// orthogonal factors. The coupling within a pair shrinks slowly, so the iteration meets it near
// the deflation threshold, and what is left of it when the pair splits is part of E: it turns the
// pair's vectors by up to √2·‖E‖₂ over their gap (Wedin), and E itself stays within its bound.
// P·diag(σ)·Qᵀ rounded to float, for P and Q products of three random reflections (in double).
// Such factors move only a three-dimensional subspace each, and these inputs are harder than
// under test_support::random_orthogonal's full factors: over 1000 draws E reaches 1/2.6 of its
// bound and the values 1/3.9, against 1/4.3 and 1/7.8 with full factors.
std::vector<float> with_close_pairs(std::size_t n, std::uint32_t seed) {
    const auto reflections = [n](std::uint32_t stream) {
        Dense q = identity(n);
        for (std::uint32_t r = 0; r < 3; ++r) {
            const auto w = uniform_24bit(n, stream * 3 + r);
            Dense h = identity(n);
            const double ww = frobenius(w) * frobenius(w);
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t j = 0; j < n; ++j) h.v[i * n + j] -= 2.0 * w[i] * w[j] / ww;
            q = q * h;
        }
        return q;
    };
    std::vector<float> sigma(n);
    for (std::size_t i = 0; i < n; ++i)
        sigma[i] = static_cast<float>(std::ldexp(i % 2 == 0 ? 1.0 : 1.0 - 3e-6, -int(i / 2)));
    const Dense a =
        reflections(2 * seed + 1) * diagonal(n, n, sigma) * transpose(reflections(2 * seed + 2));
    return {a.v.begin(), a.v.end()};
}

// `draws(25)` seeds from 0, and seed 8489, whose vectors once went past a bound measured on fewer
// draws (3.0·eps·‖A‖₂ over their gap, with ‖E‖₂ = 6.2·eps·‖A‖₂).
TEST(Svd, VectorsOfClosePairsStayWithinTheirGap) {
    constexpr std::size_t n = 24;
    Margins margins("SvdClosePairs", shape_name(n, n));
    std::vector<std::uint32_t> seeds = {8489};
    for (std::size_t d = 0; d < draws(25); ++d) seeds.push_back(static_cast<std::uint32_t>(d));
    for (const std::uint32_t seed : seeds) {
        const auto a = with_close_pairs(n, seed);
        const auto result = svd_decompose(make_matrix(n, n, a).view());
        ASSERT_TRUE(result) << error_text(result);
        check_decomposition(margins, n, n, a, *result, std::to_string(seed));
    }
}

TEST(Svd, OneByOneSignsGoToU) {
    const auto two = svd_decompose(make_matrix(1, 1, {2}).view());
    EXPECT_EQ(two->s, std::vector<float>{2});
    EXPECT_EQ(values_of(two->u), std::vector<float>{1});
    EXPECT_EQ(values_of(two->v), std::vector<float>{1});
    const auto minus_three = svd_decompose(make_matrix(1, 1, {-3}).view());
    EXPECT_EQ(minus_three->s, std::vector<float>{3});
    EXPECT_EQ(values_of(minus_three->u), std::vector<float>{-1});
    EXPECT_EQ(values_of(minus_three->v), std::vector<float>{1});
}

TEST(Svd, DiagonalInputIsSortedWithTiesInIndexOrder) {
    const auto d = svd_decompose(make_matrix(3, 3, {1, 0, 0, 0, 3, 0, 0, 0, 2}).view());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->s, (std::vector<float>{3, 2, 1}));
    const std::size_t expected_axis[] = {1, 2, 0};
    const auto u = values_of(d->u), v = values_of(d->v);
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(std::abs(u[i * 3 + j]), i == expected_axis[j] ? 1.0f : 0.0f) << i << "," << j;
            EXPECT_EQ(std::abs(v[i * 3 + j]), i == expected_axis[j] ? 1.0f : 0.0f) << i << "," << j;
        }

    const auto twice_identity =
        svd_decompose(make_matrix(3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 2}).view());
    EXPECT_EQ(twice_identity->s, (std::vector<float>{2, 2, 2}));
    const auto u2 = values_of(twice_identity->u);
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(std::abs(u2[j * 3 + j]), 1.0f) << j;
}

TEST(Svd, RankDeficiencyFailsTheDecompositionOnly) {
    const auto a = make_matrix(2, 2, {1, 0, 0, 0});
    EXPECT_EQ(error_text(svd_decompose(a.view())), "Storage error: SVD input is rank-deficient");
    EXPECT_EQ(*singular_values(a.view()), (std::vector<float>{1, 0}));
}

// A largest value past float's range says nothing about the rank: [[a, a], [1, −1]] has
// orthogonal rows, so its values are a·√2 (infinite in float for a = 3e38) and √2, and the
// decomposition is returned with the first infinite and U and V orthogonal.
TEST(Svd, AnInfiniteLargestValueIsNoRankDeficiency) {
    const auto result = svd_decompose(make_matrix(2, 2, {3e38f, 3e38f, 1, -1}).view());
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(result->s[0], std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isfinite(result->s[1]));
    EXPECT_LE(orthogonality_residual(dense(2, 2, values_of(result->u))), orthogonality_bound(2));
    EXPECT_LE(orthogonality_residual(dense(2, 2, values_of(result->v))), orthogonality_bound(2));
}

// The rank test is relative to the largest singular value: singular to working precision when
// the smallest is at most eps times the largest (decided here from LAPACK's values on the same
// float data).
TEST(Svd, RankTestIsRelativeToTheLargestSingularValue) {
    const auto rank_of = [](std::size_t m, std::size_t n, const std::vector<float>& a) {
        const auto s = lapack_svd(m, n, a).s;
        const double cutoff = std::numeric_limits<float>::epsilon() * s[0];
        return std::count_if(s.begin(), s.end(), [&](double x) { return x > cutoff; });
    };
    const std::vector<std::vector<float>> matrices = {
        {1, 0, 0, 1e-6f},                  // full rank, however small its second value
        {1, 0, 0, 1e-8f},                  // below eps
        {1, 2, 3, 4, 5, 6, 7, 8, 9},       // rank 2, rounding noise in place of the zero
        {2, 0, 0, 0, 1e-7f, 0, 0, 0, 1},   // 1e-7 < eps·2
        {2, 0, 0, 0, 3e-7f, 0, 0, 0, 1}};  // 3e-7 > eps·2: full rank
    for (const auto& values : matrices)
        for (const float scale : {1e-30f, 1e-12f, 1.0f, 1e9f, 1e30f}) {
            const std::size_t n = values.size() == 4 ? 2 : 3;
            std::vector<float> a(values);
            for (float& x : a) x *= scale;
            const auto result = svd_decompose(make_matrix(n, n, a).view());
            if (rank_of(n, n, a) < static_cast<long>(n)) {
                EXPECT_EQ(error_text(result), "Storage error: SVD input is rank-deficient")
                    << values[3] << " ·" << scale;
            } else {
                EXPECT_TRUE(result) << error_text(result) << " " << values[3] << " ·" << scale;
            }
        }
}

// A·B of random factors with `rank` columns and rows: exactly rank-deficient in exact
// arithmetic, rounding noise in place of the zero singular values in float.
std::vector<float> low_rank(std::size_t m, std::size_t n, std::size_t rank, std::uint32_t seed) {
    const auto x = uniform_24bit(m * rank, seed * 3 + 1), y = uniform_24bit(rank * n, seed * 3 + 2);
    std::vector<float> a(m * n, 0.0f);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t l = 0; l < rank; ++l) a[i * n + j] += x[i * rank + l] * y[l * n + j];
    return a;
}

// Their noise-level values and exact zeros on the band once stalled the iteration or, with an
// underflowing reflector, turned into NaNs. `draws(25)` matrices per rank and order, draw d seeded
// by d and m = n + d mod 3.
TEST(Svd, RankDeficientMatricesConverge) {
    for (const std::size_t rank : {1, 2})
        for (const std::size_t n : {2, 3, 5, 8, 12}) {
            Margins margins("SvdRankDeficient", "rank" + std::to_string(rank) + "_n" +
                                                    std::to_string(n));
            for (std::size_t d = 0; d < draws(25); ++d) {
                const auto seed = static_cast<std::uint32_t>(d);
                const std::size_t m = n + d % 3;
                const auto a = low_rank(m, n, rank, seed);
                const auto matrix = make_matrix(m, n, a);
                const auto values = singular_values(matrix.view());
                ASSERT_TRUE(values) << error_text(values) << " rank " << rank << " " << m << "x"
                                    << n << " seed " << seed;
                check_values(margins, m, n, a, *values, std::to_string(d));
                const auto full = svd_decompose(matrix.view());
                if (!full) {
                    EXPECT_EQ(error_text(full), "Storage error: SVD input is rank-deficient");
                }
                // svd_tall has no rank test: its factors meet the same bounds, through the exact
                // zeros the reduction leaves on the band.
                const auto tall = omnar_ops::bidiagonal_qr::svd_tall(matrix.view());
                ASSERT_TRUE(tall) << error_text(tall);
                check_decomposition(margins, m, n, a, *tall, std::to_string(d));
            }
        }
}

TEST(Svd, ZerosOnTheBandSplitTheIteration) {
    // [[1, 1], [1, 1]] reduces to a band with an exact zero at the bottom of its diagonal.
    const auto ones = singular_values(make_matrix(2, 2, {1, 1, 1, 1}).view());
    ASSERT_TRUE(ones) << error_text(ones);
    EXPECT_LE(singular_value_error(*ones, {2.0, 0.0}), value_bound);
    const auto row = singular_values(make_matrix(3, 3, {3, 4, 0, 0, 0, 0, 0, 0, 0}).view());
    ASSERT_TRUE(row) << error_text(row);
    EXPECT_EQ((*row)[0], 5.0f);  // no reflection, one rotation of (3, 4) in double
    EXPECT_EQ((*row)[1], 0.0f);
    EXPECT_EQ((*row)[2], 0.0f);

    // Upper bidiagonal inputs are their own band: a zero inside its diagonal has its coupling
    // rotated out along the row (into U), one at the bottom up the column (into V). svd_tall has
    // no rank test, so the factors of these singular bands meet the decomposition's bounds.
    const std::pair<const char*, std::vector<float>> bands[] = {
        {"inside", {2, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 1.5f, 0.25f, 0, 0, 0, 1}},
        {"bottom", {2, 1, 0, 0, 0, 1, 0.5f, 0, 0, 0, 1.5f, 0.25f, 0, 0, 0, 0}},
    };
    for (const auto& [where, band] : bands) {
        Margins margins("SvdZeroOnTheBand", where);
        const auto tall = omnar_ops::bidiagonal_qr::svd_tall(make_matrix(4, 4, band).view());
        ASSERT_TRUE(tall) << error_text(tall);
        check_decomposition(margins, 4, 4, band, *tall, "");
    }
}

TEST(Svd, InputChecks) {
    const std::vector<ErrorCase> cases = {
        {0, 3, {}, "Shape mismatch: lhs [0, 3], rhs [1, 3]"},
        {2, 0, {}, "Shape mismatch: lhs [2, 0], rhs [2, 1]"},
        {2, 2, {1, NAN, 3, 4}, "Storage error: SVD input contains a non-finite value"},
        {2, 3, {1, 2, 3, 4, 5, -INFINITY}, "Storage error: SVD input contains a non-finite value"},
    };
    expect_errors(svd_decompose, cases);
    expect_errors(singular_values, cases);
    // A strided view is read element by element.
    const auto strided = make_matrix(2, 3, {1, 2, 3, 4, 5, -INFINITY}, Order::ColumnMajor);
    EXPECT_EQ(error_text(singular_values(strided.view())),
              "Storage error: SVD input contains a non-finite value");
}

TEST(Svd, EntriesWhoseSquaresOverflowAreScaledIntoRange) {
    // Squares of these entries lie beyond the float range; the routines work on a copy
    // scaled by a power of two and scale the values back.
    const std::vector<float> values = {1e30f, 2e30f, 3e30f, -2e30f, 1e30f,
                                       5e30f, 4e30f, 1e30f, -1e30f};
    const auto huge = make_matrix(3, 3, values);
    const auto ref = lapack_svd(3, 3, values).s;
    const auto full = svd_decompose(huge.view());
    const auto only = singular_values(huge.view());
    ASSERT_TRUE(full) << error_text(full);
    ASSERT_TRUE(only) << error_text(only);
    EXPECT_LE(singular_value_error(full->s, ref), backward_bound(3));
    EXPECT_LE(singular_value_error(*only, ref), value_bound);
}

// Well-conditioned matrices times every scale of float's range, held to the bounds above: the
// work happens on a copy scaled by a power of two, so the relative errors do not depend on the
// scale.
struct ScaledMatrix {
    const char* name;
    std::size_t m, n;
    std::vector<float> values;
};

const ScaledMatrix scaled_matrices[] = {
    {"two", 2, 2, {1, 2, 3, 4}},
    {"stiffness", 3, 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}},
    {"tall", 7, 4, uniform_24bit(28, 41)},
    {"wide", 4, 9, uniform_24bit(36, 42)},
};

struct Scale {
    float factor;
    const char* name;
};

const Scale scales[] = {{1e-30f, "1em30"}, {1e-19f, "1em19"}, {1e-12f, "1em12"}, {1.0f, "1"},
                        {1e9f, "1e9"},     {2e11f, "2e11"},   {1e19f, "1e19"},   {1e30f, "1e30"}};

using ScaleCase = std::tuple<std::size_t, std::size_t>;  // indices into scaled_matrices and scales

class SvdAtEveryScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(SvdAtEveryScale, MatchesLapackRelativeToTheNorm) {
    const auto [which, scale] = GetParam();
    const auto& c = scaled_matrices[which];
    const std::size_t m = c.m, n = c.n;
    std::vector<float> a(c.values);
    for (float& x : a) x *= scales[scale].factor;
    Margins margins("SvdAtEveryScale", std::string(c.name) + "_times_" + scales[scale].name);
    const auto alone = singular_values(make_matrix(m, n, a).view());
    ASSERT_TRUE(alone) << error_text(alone);
    check_values(margins, m, n, a, *alone, "");
    const auto full = svd_decompose(make_matrix(m, n, a, Order::ColumnMajor).view());
    ASSERT_TRUE(full) << error_text(full);
    check_decomposition(margins, m, n, a, *full, "");
}

std::string scale_case_name(const ::testing::TestParamInfo<ScaleCase>& info) {
    return std::string(scaled_matrices[std::get<0>(info.param)].name) + "_times_" +
           scales[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(
    Scales, SvdAtEveryScale,
    ::testing::Combine(::testing::Range<std::size_t>(0, std::size(scaled_matrices)),
                       ::testing::Range<std::size_t>(0, std::size(scales))),
    scale_case_name);

// A band whose entries span many orders of magnitude inside one matrix, which no scaling of the
// whole matrix brings into range: the shift (products of squares) and the first rotation of a
// step on [2^26, 2^34] entries overflow, and a graded matrix's small blocks fade into subnormals,
// unless they are formed in their own binades.
TEST(Svd, GradedAndLargeBandsMatchLapack) {
    const std::size_t n = 64;
    std::vector<float> large(n * n), graded(n * n);
    const auto noise = uniform_24bit(n * n, 43);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            large[i * n + j] =
                0x1p26f * (1.0f + 0.01f * noise[i * n + j]);  // inside the unscaled range
            graded[i * n + j] = noise[i * n + j] * std::pow(10.0f, -0.5f * float(j));
        }
    for (const auto& [name, a] : {std::pair{"large", &large}, std::pair{"graded", &graded}}) {
        Margins margins("SvdBand", name);
        const auto alone = singular_values(make_matrix(n, n, *a).view());
        ASSERT_TRUE(alone) << error_text(alone);
        check_values(margins, n, n, *a, *alone, "");
        // svd_tall has no rank test: the graded matrix's smallest values lie below eps·‖A‖₂.
        const auto tall = omnar_ops::bidiagonal_qr::svd_tall(make_matrix(n, n, *a).view());
        ASSERT_TRUE(tall) << error_text(tall);
        check_decomposition(margins, n, n, *a, *tall, "");
    }
}

// Unit couplings over a diagonal of 1e-38: the smallest singular value is about 1e-228 (12 × 12:
// below double's range), and the iteration drives the top of the band towards it, where the
// squares of a rotation's pair vanish even in double unless the pair is scaled first.
TEST(Svd, ValuesFarBelowFloatsRangeConverge) {
    for (const std::size_t n : {6, 12}) {
        std::vector<float> a(n * n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) {
            a[i * n + i] = 1e-38f;
            if (i + 1 < n) a[i * n + i + 1] = 1.0f;
        }
        const auto ref = lapack_svd(n, n, a).s;
        const auto values = singular_values(make_matrix(n, n, a).view());
        ASSERT_TRUE(values) << error_text(values);
        EXPECT_LE(singular_value_error(*values, ref), value_bound) << n;
        EXPECT_EQ(error_text(svd_decompose(make_matrix(n, n, a).view())),
                  "Storage error: SVD input is rank-deficient");
    }
}

// The step cap grows with the order: the singular values of a 3000 × 3000 upper bidiagonal
// matrix (whose reduction has nothing to reflect) take more than 4000 steps in all. `draws(1)`
// bands, draw d seeded by 44 + 1000·d.
TEST(Svd, LongBandsConverge) {
    const std::size_t n = 3000;
    Margins margins("SvdLongBand", shape_name(n, n));
    // A draw takes about half a second, so the many draws of a measurement share the cores: each
    // thread takes every workers-th draw, and the errors are recorded in draw order afterwards.
    const std::size_t count = draws(1);
    std::vector<double> errors(count, NAN);
    std::vector<std::string> failures(count);
    const auto run_draws = [&](std::size_t first, std::size_t step) {
        for (std::size_t draw = first; draw < count; draw += step) {
            const auto seed = static_cast<std::uint32_t>(44 + 1000 * draw);
            const auto band = uniform_24bit(2 * n, seed, 0.5f, 1.5f);
            std::vector<float> a(n * n, 0.0f);
            std::vector<double> d(n), e(n - 1);
            for (std::size_t i = 0; i < n; ++i) {
                a[i * n + i] = band[i];
                d[i] = band[i];
                if (i + 1 < n) a[i * n + i + 1] = band[n + i], e[i] = band[n + i];
            }
            const auto values = singular_values(make_matrix(n, n, a).view());
            if (!values) {
                failures[draw] = error_text(values);
                continue;
            }
            const lapack_int info = LAPACKE_dbdsqr(LAPACK_COL_MAJOR, 'U', n, 0, 0, 0, d.data(),
                                                   e.data(), nullptr, 1, nullptr, 1, nullptr, 1);
            if (info != 0) {
                failures[draw] = "dbdsqr: info " + std::to_string(info);
                continue;
            }
            errors[draw] = singular_value_error(*values, d);
        }
    };
    const std::size_t workers =
        std::min<std::size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
    {
        std::vector<std::jthread> helpers;
        for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back(run_draws, w, workers);
        run_draws(0, workers);
    }
    for (std::size_t draw = 0; draw < count; ++draw) {
        ASSERT_TRUE(failures[draw].empty()) << "draw " << draw << ": " << failures[draw];
        // The band is its own reduction (nothing to reflect) and the iteration runs in double, so
        // a value is off by its rounding to float, at most eps/2·σ₁, and by the couplings the
        // iteration drops, each at most eps·σ₁ and all on the superdiagonal, so together at most
        // eps·σ₁ in 2-norm (Weyl); the double arithmetic's own n·eps₆₄·σ₁ lies far below.
        margins.record("values", errors[draw], 1.5 * eps32, std::to_string(draw));
    }
}

TEST(Svd, WilkinsonShiftIsTheNearerEigenvalueOfTheTrailingBlock) {
    const std::vector<double> d = {1.5, -0.7, 2.0}, e = {0.3, 0.9, 0.0};
    for (const auto& [p, q] : {std::pair<std::size_t, std::size_t>{0, 2}, {1, 2}, {0, 1}}) {
        // The trailing 2 × 2 block of BᵀB over the block p..q, in double.
        const double a = d[q - 1], b = d[q], c = e[q - 1];
        const double z = q >= p + 2 ? double(e[q - 2]) * e[q - 2] : 0.0;
        const double t11 = z + a * a, t22 = c * c + b * b, t12 = a * c;
        const double mean = (t11 + t22) / 2,
                     radius = std::sqrt((t11 - t22) * (t11 - t22) / 4 + t12 * t12);
        const double nearer = std::abs(mean + radius - t22) < std::abs(mean - radius - t22)
                                  ? mean + radius
                                  : mean - radius;
        // Both are a few double operations on terms no larger than t11 + t22, each rounding by
        // half an eps₆₄ of that size (the square root halves its argument's error).
        const double shift = omnar_ops::bidiagonal_qr::wilkinson_shift(d, e, p, q);
        EXPECT_LE(std::abs(shift - nearer),
                  4 * std::numeric_limits<double>::epsilon() * (t11 + t22))
            << p << ".." << q;
    }
}

TEST(Svd, Transposes) {
    EXPECT_EQ(omnar_ops::bidiagonal_qr::transpose_square(std::vector<float>{1, 2, 3, 4}, 2),
              (std::vector<float>{1, 3, 2, 4}));
    const auto strided = make_matrix(2, 3, {1, 2, 3, 4, 5, 6}, Order::Padded);
    const auto t = omnar_ops::bidiagonal_qr::transpose_to_owned(strided.view());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->shape(), (omnar::Shape<2>{3, 2}));
    EXPECT_EQ(values_of(*t), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    // A layout that reaches past its storage is reported, not read.
    const std::vector<float> storage = {1, 2, 3, 4};
    const omnar::ArrayView outside(storage, omnar::Layout<2>{{2, 2}, {1, 2}, 5});
    EXPECT_EQ(error_text(omnar_ops::bidiagonal_qr::transpose_to_owned(outside)),
              "Storage error: physical offset 5 exceeds backing slice length 4");
}

}  // namespace svd_checks
