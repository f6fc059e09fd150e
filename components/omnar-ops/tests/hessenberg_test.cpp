// Hessenberg reduction: the identity A = Q·H·Qᵀ and the orthogonality of Q held to the backward
// error of a Householder reduction, the structure that makes H exact where it is fixed, the same
// bits under every layout, every scale of float's range, and the exact small cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/hessenberg.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::hessenberg::hessenberg;

// Householder reflections are backward stable (Higham, Lemma 19.3 and Thm 19.4): the n − 2 of them,
// applied from both sides and accumulated into Q, leave A + E = Q·H·Qᵀ for an exactly orthogonal Q
// near the computed one. Every column of A takes part in up to 2(n − 2) of them, each leaving a
// relative error of a few eps; these add up like a random walk (the probabilistic rounding
// analysis of Higham and Mary), so each column comes out with a relative error of about √n·eps:
// ‖E‖_F ≤ c·√n·eps·‖A‖_F, and, Q's n unit columns having ‖Q‖_F = √n, ‖QᵀQ − I‖_F ≤ c·n·eps. The
// worst-case analysis (n²·eps) is far from sharp. Only the constants are measured: over 300 seeds
// per size and SIMD instance the worst reconstruction is 3.1·√n·eps (at n = 3 and 6, 4.8·√n·eps in
// 20000 seeds at n = 3; 0.9·√n·eps at n = 140) and the worst orthogonality 1.75·n·eps (at n = 6;
// 0.65·n·eps at n = 140).
constexpr double reconstruction_constant = 7.0;
constexpr double orthogonality_constant = 4.0;

// The checks every reduction passes: H is zero below its subdiagonal, and Q·e₁ = e₁ with
// H(0, 0) = A(0, 0) exactly (the reflections act on rows and columns 1.. only); by the implicit-Q
// theorem that anchor, with the backward error below, fixes H up to the signs of its rows.
void expect_reduction_of(const std::vector<float>& values, std::size_t n,
                         const omnar_ops::HessenbergDecomposition& result) {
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
    EXPECT_LE(relative_residual(dense(n, n, values), q * h * transpose(q)),
              reconstruction_constant * std::sqrt(double(n)) * eps32);
    EXPECT_LE(orthogonality_residual(q), orthogonality_constant * double(n) * eps32);
}

class HessenbergReduction : public ::testing::TestWithParam<std::tuple<std::size_t, Order>> {};

TEST_P(HessenbergReduction, IsBackwardStableAndTheSameUnderEveryLayout) {
    const auto [n, order] = GetParam();
    for (std::uint32_t draw = 0; draw < 3; ++draw) {
        const auto values = uniform_24bit(n * n, static_cast<std::uint32_t>(n) * 13 + 5 + draw);
        const auto result = hessenberg(make_matrix(n, n, values, order).view());
        ASSERT_TRUE(result) << error_text(result);
        expect_reduction_of(values, n, *result);

        const auto row_major = hessenberg(make_matrix(n, n, values).view());
        EXPECT_EQ(bits_of(result->h.storage()), bits_of(row_major->h.storage()));
        EXPECT_EQ(bits_of(result->q.storage()), bits_of(row_major->q.storage()));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HessenbergReduction,
                         ::testing::Combine(::testing::Values(3, 8, 31, 140),
                                            ::testing::Values(Order::RowMajor, Order::ColumnMajor,
                                                              Order::ReversedRows)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    order_name(std::get<1>(info.param));
                         });

// The same matrices at every scale of float's range, held to the same backward error. The graded
// one has columns whose parts below the subdiagonal are a thousandth of the largest entry: near
// 1e-18 their squares underflow, and a reduction that skipped them as zero would leave a residual
// of that thousandth.
class HessenbergAtEveryScale : public ::testing::TestWithParam<std::tuple<bool, double>> {};

TEST_P(HessenbergAtEveryScale, IsBackwardStable) {
    const auto [graded, scale] = GetParam();
    constexpr std::size_t n = 6;
    for (std::uint32_t draw = 0; draw < 3; ++draw) {
        auto values = uniform_24bit(n * n, 61 + draw);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                float& x = values[i * n + j];
                x = static_cast<float>(double(x) * (graded && i > j + 1 ? 1e-3 : 1.0) * scale);
            }
        const auto result = hessenberg(make_matrix(n, n, values).view());
        ASSERT_TRUE(result) << error_text(result);
        expect_reduction_of(values, n, *result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, HessenbergAtEveryScale,
    ::testing::Combine(::testing::Bool(),
                       ::testing::Values(1e-30, 1e-19, 1e-18, 1e-12, 1.0, 1e9, 1e19, 1e30)),
    [](const auto& info) {
        std::string scale = std::to_string(std::lround(std::log10(std::get<1>(info.param))));
        if (scale[0] == '-') scale = "m" + scale.substr(1);
        return std::string(std::get<0>(info.param) ? "Graded" : "Plain") + "_1e" + scale;
    });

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

}  // namespace
