// Hessenberg reduction against reference LAPACK (dgehrd, whose reflectors take the same sign
// rule, so H agrees entry by entry), the identity A = Q·H·Qᵀ, and the exact small cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/hessenberg.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::hessenberg::hessenberg;

class HessenbergAgainstLapack : public ::testing::TestWithParam<std::tuple<std::size_t, Order>> {};

TEST_P(HessenbergAgainstLapack, MatchesDgehrdAndReconstructs) {
    const auto [n, order] = GetParam();
    const auto values = uniform_24bit(n * n, static_cast<std::uint32_t>(n) * 13 + 5);
    const auto result = hessenberg(make_matrix(n, n, values, order).view());
    ASSERT_TRUE(result) << error_text(result);
    const Dense q = dense(n, n, result->q.storage()), h = dense(n, n, result->h.storage());

    const auto ref = lapack_hessenberg(values, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (i > j + 1) {
                EXPECT_EQ(h(i, j), 0.0) << i << "," << j;
            } else {
                EXPECT_NEAR(h(i, j), ref[i * n + j], 1e-4) << i << "," << j;
            }
        }
    // Householder reduction is backward stable (Higham, Thm 19.4): c·n·eps (times ‖A‖_F), c = 4
    // as in the test below; under 0.09 of either bound on every SIMD instance.
    EXPECT_LE(orthogonality_error(q), 4.0 * double(n) * eps32);
    EXPECT_LE(max_abs_diff(q * h * transpose(q), dense(n, n, values)),
              4.0 * double(n) * eps32 * frobenius(values));

    const auto row_major = hessenberg(make_matrix(n, n, values).view());
    EXPECT_EQ(values_of(result->h), values_of(row_major->h));
    EXPECT_EQ(values_of(result->q), values_of(row_major->q));
}

INSTANTIATE_TEST_SUITE_P(Sizes, HessenbergAgainstLapack,
                         ::testing::Combine(::testing::Values(3, 8, 31, 140),
                                            ::testing::Values(Order::RowMajor, Order::ColumnMajor,
                                                              Order::ReversedRows)),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    order_name(std::get<1>(info.param));
                         });

// The same matrices at every scale of float's range: A = Q·H·Qᵀ within a small multiple of
// n·eps·‖A‖ and H equal to dgehrd's on the same data. The graded one has columns whose parts
// below the subdiagonal are a thousandth of the largest entry: near 1e-18 their squares
// underflow, and a reduction that skipped them as zero would be wrong by that thousandth.
class HessenbergAtEveryScale : public ::testing::TestWithParam<std::tuple<bool, double>> {};

TEST_P(HessenbergAtEveryScale, ReconstructsAndMatchesDgehrd) {
    const auto [graded, scale] = GetParam();
    constexpr std::size_t n = 6;
    auto values = uniform_24bit(n * n, 61);
    double norm = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            float& x = values[i * n + j];
            x = static_cast<float>(double(x) * (graded && i > j + 1 ? 1e-3 : 1.0) * scale);
            norm += double(x) * x;
        }
    norm = std::sqrt(norm);
    const auto result = hessenberg(make_matrix(n, n, values).view());
    ASSERT_TRUE(result) << error_text(result);
    const Dense q = dense(n, n, result->q.storage()), h = dense(n, n, result->h.storage());
    const double eps = std::numeric_limits<float>::epsilon();
    EXPECT_LE(max_abs_diff(q * h * transpose(q), dense(n, n, values)), 4.0 * n * eps * norm);
    EXPECT_LE(orthogonality_error(q), 4.0 * n * eps);
    const auto ref = lapack_hessenberg(values, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i == 0 ? 0 : i - 1; j < n; ++j)
            EXPECT_NEAR(h(i, j), ref[i * n + j], 8.0 * n * eps * norm);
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
    EXPECT_NEAR(values_of(d->h)[3], -5.0f, 1e-6);  // −‖(3, 4)‖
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
