// Hessenberg reduction: the identity A = Q·H·Qᵀ and the orthogonality of Q held to the backward
// error of a Householder reduction, the structure that makes H exact where it is fixed, the same
// bits under every layout, every scale of float's range, and the exact small cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "test_support/draws.hpp"

namespace hessenberg_checks {

using namespace omnar_ops_test;
using omnar_ops::hessenberg::hessenberg;
using test_support::draws;
using test_support::Margins;

// The backward error of the n − 2 reflections, in the forms the rounding analysis beside
// relative_residual (test_support/dense.hpp) leads to, each fitted at both ends to the worst of
// OMNAR_TEST_DRAWS=1000 under the AVX-512, AVX2 and portable instances (measure_margins.sh 1000
// '*Hessenberg*'), so that every order keeps the worst within 2–3× of its bound:
// - ‖A − Q·H·Qᵀ‖_F ≤ (12 + 1.2·√n)·eps·‖A‖_F: the random walk's √n, over a constant that the
//   few roundings of a single short reflector set at small orders. Worst: 5.0 eps at n = 3,
//   7.2 at n = 6 (over the scales below), 11.3 at n = 140.
// - ‖QᵀQ − I‖_F ≤ 6.5·n^¾·eps: the measured growth, between the √n of n columns each a few eps
//   off and the random walk's n. Worst: 2.0–2.6·n^¾·eps at n = 3 to 140, 3.05 at n = 6.
// A reflector's scale off by 1e-6 (about 8 eps) on every long reflector leaves 5–8× these at
// every order above 22; one off by a few eps lies inside the rounding noise and needs no check.
double reconstruction_bound(std::size_t n) { return (12.0 + 1.2 * std::sqrt(double(n))) * eps32; }
double orthogonality_bound(std::size_t n) { return 6.5 * std::pow(double(n), 0.75) * eps32; }

// H is zero below its subdiagonal, and Q·e₁ = e₁ with H(0, 0) = A(0, 0) exactly (the reflections
// act on rows and columns 1.. only); by the implicit-Q theorem that anchor, with the backward error
// below, fixes H up to the signs of its rows.
void record_reduction(Margins& margins, const std::vector<float>& values, std::size_t n,
                      const omnar_ops::HessenbergDecomposition& result, const std::string& draw) {
    const Dense q = dense(n, n, result.q.storage()), h = dense(n, n, result.h.storage());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j + 1 < i; ++j) EXPECT_EQ(h(i, j), 0.0) << i << "," << j;
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(q(0, i), i == 0 ? 1.0 : 0.0) << i;
        EXPECT_EQ(q(i, 0), i == 0 ? 1.0 : 0.0) << i;
    }
    if (n > 0) {
        EXPECT_EQ(h(0, 0), values[0]);
    }
    margins.record("reconstruction", relative_residual(dense(n, n, values), q * h * transpose(q)),
                   reconstruction_bound(n), draw);
    margins.record("orthogonality", orthogonality_residual(q), orthogonality_bound(n), draw);
}

// `draws(3)` matrices per order, draw d seeded by 13·n + 5 + 1000·d; each also under the other
// layouts, which must give the row-major result bit for bit.
class HessenbergReduction : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HessenbergReduction, IsBackwardStableAndTheSameUnderEveryLayout) {
    const std::size_t n = GetParam();
    Margins margins("HessenbergReduction", "n" + std::to_string(n));
    for (std::size_t d = 0; d < draws(3); ++d) {
        const auto values = uniform_24bit(n * n, static_cast<std::uint32_t>(13 * n + 5 + 1000 * d));
        const auto result = hessenberg(make_matrix(n, n, values).view());
        ASSERT_TRUE(result) << error_text(result);
        record_reduction(margins, values, n, *result, std::to_string(d));
        for (const Order order : {Order::ColumnMajor, Order::ReversedRows, Order::Padded}) {
            const auto strided = hessenberg(make_matrix(n, n, values, order).view());
            ASSERT_TRUE(strided) << error_text(strided);
            EXPECT_EQ(bits_of(strided->h.storage()), bits_of(result->h.storage()))
                << order_name(order);
            EXPECT_EQ(bits_of(strided->q.storage()), bits_of(result->q.storage()))
                << order_name(order);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, HessenbergReduction, ::testing::Values(3, 8, 31, 64, 140),
                         [](const auto& info) { return "n" + std::to_string(info.param); });

// The same matrices at every scale of float's range, held to the same backward error. The graded
// one has columns whose parts below the subdiagonal are a thousandth of the largest entry: near
// 1e-18 their squares underflow, and a reduction that skipped them as zero would leave a residual
// of that thousandth. `draws(3)` matrices, draw d seeded by 61 + d.
class HessenbergAtEveryScale : public ::testing::TestWithParam<std::tuple<bool, double>> {};

std::string graded_scale_name(const ::testing::TestParamInfo<std::tuple<bool, double>>& info) {
    return std::string(std::get<0>(info.param) ? "Graded" : "Plain") + "_" +
           scale_name(std::get<1>(info.param));
}

TEST_P(HessenbergAtEveryScale, IsBackwardStable) {
    const auto [graded, scale] = GetParam();
    constexpr std::size_t n = 6;
    Margins margins("HessenbergAtEveryScale", graded_scale_name({GetParam(), 0}));
    for (std::size_t d = 0; d < draws(3); ++d) {
        auto values = uniform_24bit(n * n, static_cast<std::uint32_t>(61 + d));
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                float& x = values[i * n + j];
                x = static_cast<float>(double(x) * (graded && i > j + 1 ? 1e-3 : 1.0) * scale);
            }
        const auto result = hessenberg(make_matrix(n, n, values).view());
        ASSERT_TRUE(result) << error_text(result);
        record_reduction(margins, values, n, *result, std::to_string(d));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, HessenbergAtEveryScale,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(1e-30, 1e-19, 1e-18, 1e-12, 1.0, 1e9, 1e19, 1e30)),
    graded_scale_name);

TEST(Hessenberg, SmallAndAlreadyReducedInputsStayAsTheyAre) {
    struct Case {
        std::size_t n;
        std::vector<float> a;
    };
    const Case cases[] = {
        {0, {}},
        {1, {5}},
        {2, {1, 2, 3, 4}},
        {3, {1, 2, 3, 0, 4, 5, 0, 0, 6}},  // upper triangular: every reflector is skipped
    };
    for (const auto& c : cases) {
        const auto d = hessenberg(make_matrix(c.n, c.n, c.a).view());
        ASSERT_TRUE(d);
        EXPECT_EQ(values_of(d->h), c.a);
        std::vector<float> eye(c.n * c.n, 0.0f);
        for (std::size_t i = 0; i < c.n; ++i) eye[i * c.n + i] = 1.0f;
        EXPECT_EQ(values_of(d->q), eye);
    }
}

TEST(Hessenberg, ANonZeroSubdiagonalAloneIsStillReflected) {
    // Column 0 below the subdiagonal is (3, 0): reflecting it negates row and column 1 apart
    // from their common diagonal entry.
    const auto d = hessenberg(make_matrix(3, 3, {1, 2, 4, 3, 5, 6, 0, 7, 8}).view());
    ASSERT_TRUE(d);
    EXPECT_EQ(values_of(d->h), (std::vector<float>{1, -2, 4, -3, 5, -6, 0, -7, 8}));
    EXPECT_EQ(values_of(d->q), (std::vector<float>{1, 0, 0, 0, -1, 0, 0, 0, 1}));
}

TEST(Hessenberg, OrderThreeBuildsOneReflector) {
    const auto d = hessenberg(make_matrix(3, 3, {4, 1, 2, 3, 5, 6, 4, 7, 8}).view());
    ASSERT_TRUE(d);
    EXPECT_EQ(values_of(d->h)[6], 0.0f);
    EXPECT_EQ(values_of(d->q)[0], 1.0f);
    // −‖(3, 4)‖, up to the few roundings of one reflection of length 2 (Higham, Lemma 19.3).
    EXPECT_LE(std::abs(values_of(d->h)[3] + 5.0f), 4 * eps32 * 5.0);
}

TEST(Hessenberg, Errors) {
    EXPECT_EQ(error_text(hessenberg(make_matrix(2, 3, std::vector<float>(6, 1.0f)).view())),
              "Shape mismatch: lhs [2, 3], rhs [2, 2]");
    EXPECT_EQ(error_text(hessenberg(make_matrix(2, 2, {1, NAN, 3, 4}).view())),
              "Storage error: Hessenberg input contains a non-finite value");
    const auto err = omnar_ops::hessenberg::validate_square(4, 1);
    EXPECT_EQ(error_text(err), "Shape mismatch: lhs [4, 1], rhs [4, 4]");
    EXPECT_EQ(*omnar_ops::hessenberg::validate_square(3, 3), 3u);
}

}  // namespace hessenberg_checks
