// SVD by implicit bidiagonal QR: the identities A = U·diag(s)·Vᵀ, UᵀU = I, VᵀV = I held to the
// backward error of the reduction and the rotations, the values and vectors against reference
// LAPACK's (dgesvd) within what that backward error allows, the ordering, the same bits under
// every layout, the input checks and the exact small cases; the same matrices at every scale of
// float, graded bands, close pairs of values, and the relative rank test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/bidiagonal_qr.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::bidiagonal_qr::singular_values;
using omnar_ops::bidiagonal_qr::svd_decompose;

// The Householder reduction and the Givens rotations of the iteration are backward stable (Higham,
// Lemma 19.3, Thm 19.4 and §19.6): A + E = U·diag(s)·Vᵀ for exactly orthogonal U and V near the
// computed ones. Every column takes part in O(k) reflections and rotations, k = min(m, n) (the
// reflections, and the sweeps of the iteration), each leaving a relative error of a few eps; these
// add up like a random walk (the probabilistic rounding analysis of Higham and Mary), so each
// column comes out with a relative error of about √k·eps: ‖E‖_F ≤ c·√k·eps·‖A‖_F, and U's and V's
// k unit columns, each as far off, leave ‖UᵀU − I‖_F and ‖VᵀV − I‖_F ≤ c·k·eps. Only the constants
// are measured: over 300 seeds per shape and SIMD instance the worst reconstruction is
// 4.2·√k·eps and the worst orthogonality 4·k·eps, both at 1 × 1 (one reflection of a single entry;
// at most 4.67·eps over every float), and 1.0·√k·eps and 0.9·k·eps at 140 × 60.
constexpr double reconstruction_constant = 9.5;
constexpr double orthogonality_constant = 8.5;

double reconstruction_bound(std::size_t k) {
    return reconstruction_constant * std::sqrt(double(k)) * eps32;
}
double orthogonality_bound(std::size_t k) { return orthogonality_constant * double(k) * eps32; }

// The values differ from A's by at most ‖E‖₂ (Weyl), c·eps·‖A‖₂ with E as above; each singular
// vector pair turns by at most ‖E‖₂ over its gap to the other values (Wedin's sin θ theorem; the
// value 0 counts for u of a tall matrix and v of a wide one). Only the constants are measured:
// over 300 seeds per shape and instance the worst value error is 3.6·eps·‖A‖₂ (at 64 × 64, the
// large band below, and 7 × 4) and the worst vector error 1.8·eps·‖A‖₂ / gap (at 6 × 1).
constexpr double value_constant = 8.0;
constexpr double vector_constant = 4.0;

double square(double x) { return x * x; }

// max over i of the distance from (u_i, v_i) to LAPACK's pair (signed alike), times the gap of
// σ_i, in units of ‖A‖₂: ‖E‖₂ / ‖A‖₂ by Wedin's theorem. Values without a gap (repeated, or a
// lone square value) are passed over.
double vector_error(std::size_t m, std::size_t n, const Dense& u, const Dense& v,
                    const LapackSvd& reference) {
    const std::size_t k = std::min(m, n);
    double worst = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        double gap = m == n ? INFINITY : reference.s[i];
        for (std::size_t j = 0; j < k; ++j)
            if (j != i) gap = std::min(gap, std::abs(reference.s[i] - reference.s[j]));
        if (gap == 0.0 || std::isinf(gap)) continue;
        double alignment = 0.0;
        for (std::size_t r = 0; r < m; ++r) alignment += u(r, i) * reference.u[r * k + i];
        const double sign = alignment < 0.0 ? -1.0 : 1.0;
        double du = 0.0, dv = 0.0;
        for (std::size_t r = 0; r < m; ++r) du += square(u(r, i) - sign * reference.u[r * k + i]);
        for (std::size_t r = 0; r < n; ++r) dv += square(v(r, i) - sign * reference.vt[i * n + r]);
        worst = std::max(worst, std::sqrt(std::max(du, dv)) * gap / reference.s[0]);
    }
    return worst;
}

// The checks every decomposition passes, against LAPACK's of the same float data.
void expect_decomposition_of(std::size_t m, std::size_t n, const std::vector<float>& values,
                             const omnar_ops::SvdDecomposition& result) {
    const std::size_t k = std::min(m, n);
    ASSERT_EQ(result.s.size(), k);
    ASSERT_EQ(result.u.shape(), (omnar::Shape<2>{m, k}));
    ASSERT_EQ(result.v.shape(), (omnar::Shape<2>{n, k}));
    for (std::size_t i = 1; i < k; ++i) EXPECT_GE(result.s[i - 1], result.s[i]) << i;
    const auto reference = lapack_svd(m, n, values);
    const Dense u = dense(m, k, result.u.storage()), v = dense(n, k, result.v.storage());
    EXPECT_LE(singular_value_error(result.s, reference.s), value_constant * eps32);
    EXPECT_LE(relative_residual(dense(m, n, values), u * diagonal(k, k, result.s) * transpose(v)),
              reconstruction_bound(k));
    EXPECT_LE(orthogonality_residual(u), orthogonality_bound(k));
    EXPECT_LE(orthogonality_residual(v), orthogonality_bound(k));
    EXPECT_LE(vector_error(m, n, u, v, reference), vector_constant * eps32);
}

class SvdAgainstLapack : public ::testing::TestWithParam<ShapeOrder> {};

TEST_P(SvdAgainstLapack, IsBackwardStableAndMatchesDgesvd) {
    const auto [m, n, order] = GetParam();
    const auto values = uniform_24bit(m * n, static_cast<std::uint32_t>(m * 11 + n * 3));
    const auto matrix = make_matrix(m, n, values, order);
    const auto result = svd_decompose(matrix.view());
    ASSERT_TRUE(result) << error_text(result);
    expect_decomposition_of(m, n, values, *result);

    const auto alone = singular_values(matrix.view());
    ASSERT_TRUE(alone) << error_text(alone);
    EXPECT_LE(singular_value_error(*alone, lapack_svd(m, n, values).s), value_constant * eps32);

    const auto row_major = svd_decompose(make_matrix(m, n, values).view());
    EXPECT_EQ(bits_of(result->s), bits_of(row_major->s));
    EXPECT_EQ(bits_of(result->u.storage()), bits_of(row_major->u.storage()));
    EXPECT_EQ(bits_of(result->v.storage()), bits_of(row_major->v.storage()));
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

// On larger matrices each value's error averages many roundings and stays near an ulp of the
// largest, for either entry point: Weyl's bound above with the constant measured on these shapes,
// where over 300 seeds per shape and instance the worst is 1.9·eps·‖A‖₂ (at 40 × 300). Float
// LAPACK (sgesdd) reaches 10 to 27 on them; ours once did as its order or row count grew
// (19 at 128 × 128 with the band iterated in float, 6 at 3000 × 2 with float column sums). The
// largest of three draws.
constexpr double large_matrix_value_constant = 4.0;

class SvdValueAccuracy : public ::testing::TestWithParam<std::pair<std::size_t, std::size_t>> {};

TEST_P(SvdValueAccuracy, StaysNearAnUlpOfTheLargestValue) {
    const auto [m, n] = GetParam();
    double full_worst = 0.0, alone_worst = 0.0;
    for (std::uint32_t draw = 0; draw < 3; ++draw) {
        const auto values =
            uniform_24bit(m * n, static_cast<std::uint32_t>(m * 7 + n) + 1000 * draw);
        const auto reference = lapack_svd(m, n, values).s;
        const auto full = svd_decompose(make_matrix(m, n, values).view());
        ASSERT_TRUE(full) << error_text(full);
        full_worst = std::max(full_worst, singular_value_error(full->s, reference));
        const auto alone = singular_values(make_matrix(m, n, values).view());
        ASSERT_TRUE(alone) << error_text(alone);
        alone_worst = std::max(alone_worst, singular_value_error(*alone, reference));
    }
    EXPECT_LE(full_worst, large_matrix_value_constant * eps32);
    EXPECT_LE(alone_worst, large_matrix_value_constant * eps32);
}

INSTANTIATE_TEST_SUITE_P(Shapes, SvdValueAccuracy,
                         ::testing::Values(std::pair<std::size_t, std::size_t>{128, 128},
                                           std::pair<std::size_t, std::size_t>{300, 40},
                                           std::pair<std::size_t, std::size_t>{40, 300},
                                           std::pair<std::size_t, std::size_t>{3000, 2}),
                         [](const auto& info) {
                             return std::to_string(info.param.first) + "x" +
                                    std::to_string(info.param.second);
                         });

// Singular values in close pairs (σ and σ·(1 − 3e-6), halving from pair to pair) under random
// orthogonal factors. The coupling within a pair shrinks slowly, so the iteration meets it near
// the deflation threshold, and what is left of it when the pair splits turns the pair's vectors by
// that much over their gap (Wedin). Splitting only below float's rounding of the two neighbours
// keeps that far below the bound above: the constant measured on these matrices, where over 300
// seeds per instance the worst is 1.3·eps·‖A‖₂ / gap; splitting below 4·eps of them reaches 4.5
// (beyond this bound in one draw in six). The largest of 25 draws.
constexpr double close_pair_vector_constant = 2.75;

// P·diag(σ)·Qᵀ rounded to float, for P and Q products of three random reflections (in double).
std::vector<float> with_close_pairs(std::size_t n, std::uint32_t seed) {
    const auto orthogonal = [n](std::uint32_t stream) {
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
        orthogonal(2 * seed + 1) * diagonal(n, n, sigma) * transpose(orthogonal(2 * seed + 2));
    return {a.v.begin(), a.v.end()};
}

TEST(Svd, VectorsOfClosePairsStayWithinTheirGap) {
    constexpr std::size_t n = 24;
    double worst = 0.0;
    for (std::uint32_t draw = 0; draw < 25; ++draw) {
        const auto a = with_close_pairs(n, draw);
        const auto result = svd_decompose(make_matrix(n, n, a).view());
        ASSERT_TRUE(result) << error_text(result);
        const Dense u = dense(n, n, result->u.storage()), v = dense(n, n, result->v.storage());
        worst = std::max(worst, vector_error(n, n, u, v, lapack_svd(n, n, a)));
    }
    EXPECT_LE(worst, close_pair_vector_constant * eps32);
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

TEST(Svd, RankDeficientMatricesConverge) {
    // Their noise-level values and exact zeros on the band once stalled the iteration or, with
    // an underflowing reflector, turned into NaNs.
    for (const std::size_t rank : {1, 2})
        for (const std::size_t n : {2, 3, 5, 8, 12})
            for (std::uint32_t seed = 0; seed < 25; ++seed) {
                const std::size_t m = n + seed % 3;
                const auto a = low_rank(m, n, rank, seed);
                const auto matrix = make_matrix(m, n, a);
                const auto values = singular_values(matrix.view());
                ASSERT_TRUE(values) << error_text(values) << " rank " << rank << " " << m << "x"
                                    << n << " seed " << seed;
                EXPECT_LE(singular_value_error(*values, lapack_svd(m, n, a).s),
                          value_constant * eps32);
                const auto full = svd_decompose(matrix.view());
                if (!full) {
                    EXPECT_EQ(error_text(full), "Storage error: SVD input is rank-deficient");
                    continue;
                }
                const Dense u = dense(m, n, full->u.storage()), v = dense(n, n, full->v.storage());
                EXPECT_LE(
                    relative_residual(dense(m, n, a), u * diagonal(n, n, full->s) * transpose(v)),
                    reconstruction_bound(n));
            }
}

TEST(Svd, ZerosOnTheBandSplitTheIteration) {
    // [[1, 1], [1, 1]] reduces to a band with an exact zero at the bottom of its diagonal.
    const auto ones = singular_values(make_matrix(2, 2, {1, 1, 1, 1}).view());
    ASSERT_TRUE(ones) << error_text(ones);
    EXPECT_LE(singular_value_error(*ones, {2.0, 0.0}), value_constant * eps32);
    const auto row = singular_values(make_matrix(3, 3, {3, 4, 0, 0, 0, 0, 0, 0, 0}).view());
    ASSERT_TRUE(row) << error_text(row);
    EXPECT_EQ((*row)[0], 5.0f);  // no reflection, one rotation of (3, 4) in double
    EXPECT_EQ((*row)[1], 0.0f);
    EXPECT_EQ((*row)[2], 0.0f);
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
    EXPECT_LE(singular_value_error(full->s, ref), value_constant * eps32);
    EXPECT_LE(singular_value_error(*only, ref), value_constant * eps32);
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
    const auto alone = singular_values(make_matrix(m, n, a).view());
    ASSERT_TRUE(alone) << error_text(alone);
    EXPECT_LE(singular_value_error(*alone, lapack_svd(m, n, a).s), value_constant * eps32);
    const auto full = svd_decompose(make_matrix(m, n, a, Order::ColumnMajor).view());
    ASSERT_TRUE(full) << error_text(full);
    expect_decomposition_of(m, n, a, *full);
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
    for (const auto* a : {&large, &graded}) {
        const auto ref = lapack_svd(n, n, *a).s;
        const auto alone = singular_values(make_matrix(n, n, *a).view());
        ASSERT_TRUE(alone) << error_text(alone);
        EXPECT_LE(singular_value_error(*alone, ref), value_constant * eps32);
        // svd_tall has no rank test: the graded matrix's smallest values lie below eps·‖A‖₂.
        const auto tall = omnar_ops::bidiagonal_qr::svd_tall(make_matrix(n, n, *a).view());
        ASSERT_TRUE(tall) << error_text(tall);
        EXPECT_LE(singular_value_error(tall->s, ref), value_constant * eps32);
        const Dense u = dense(n, n, tall->u.storage()), v = dense(n, n, tall->v.storage());
        EXPECT_LE(relative_residual(dense(n, n, *a), u * diagonal(n, n, tall->s) * transpose(v)),
                  reconstruction_bound(n));
        EXPECT_LE(orthogonality_residual(u), orthogonality_bound(n));
        EXPECT_LE(orthogonality_residual(v), orthogonality_bound(n));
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
        EXPECT_LE(singular_value_error(*values, ref), value_constant * eps32) << n;
        EXPECT_EQ(error_text(svd_decompose(make_matrix(n, n, a).view())),
                  "Storage error: SVD input is rank-deficient");
    }
}

// The step cap grows with the order: the singular values of a 3000 × 3000 upper bidiagonal
// matrix (whose reduction has nothing to reflect) take more than 4000 steps in all.
TEST(Svd, LongBandsConverge) {
    const std::size_t n = 3000;
    const auto band = uniform_24bit(2 * n, 44, 0.5f, 1.5f);
    std::vector<float> a(n * n, 0.0f);
    std::vector<double> d(n), e(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        a[i * n + i] = band[i];
        d[i] = band[i];
        if (i + 1 < n) a[i * n + i + 1] = band[n + i], e[i] = band[n + i];
    }
    const auto values = singular_values(make_matrix(n, n, a).view());
    ASSERT_TRUE(values) << error_text(values);
    ASSERT_EQ(LAPACKE_dbdsqr(LAPACK_COL_MAJOR, 'U', n, 0, 0, 0, d.data(), e.data(), nullptr, 1,
                             nullptr, 1, nullptr, 1),
              0);
    // The band is its own reduction (nothing to reflect) and the iteration runs in double, so a
    // value is off by its rounding to float, at most eps/2·σ₁, and by the couplings the iteration
    // drops, each at most eps·σ₁ and all on the superdiagonal, so together at most eps·σ₁ in
    // 2-norm (Weyl); the double arithmetic's own n·eps₆₄·σ₁ lies far below. Over 300 bands per
    // SIMD instance the worst is 0.52·eps·σ₁.
    EXPECT_LE(singular_value_error(*values, d), 1.5 * eps32);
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

}  // namespace
