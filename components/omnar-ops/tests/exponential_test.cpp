// The matrix exponential against closed forms (zero, diagonal, rotation generators, [[1]], the
// 2 x 2 upper triangular in long double: stiff, non-normal, decaying and overflowing) and a
// double-precision Taylor reference with scaling and squaring, plus the scaling rule, the errors
// and layout independence; and the dense helpers it is written in. The families whose powers
// leave double's range are in exponential_closed_forms_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "exponential_oracles.hpp"
#include "host_matrix_support.hpp"
#include "omnar_ops/dense.hpp"
#include "omnar_ops/exponential.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::exponential::matexp;
using omnar_ops::exponential::scaling_exponent;

// e^A in double: Taylor to 30 terms on A / 2^s with ‖A / 2^s‖ ≤ 1/2, then s squarings.
std::vector<double> reference_expm(const std::vector<float>& a, std::size_t n) {
    double norm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double row = 0;
        for (std::size_t j = 0; j < n; ++j) row += std::abs(double(a[i * n + j]));
        norm = std::max(norm, row);
    }
    int s = 0;
    while (norm > 0.5) norm /= 2, ++s;
    std::vector<double> x(n * n), term(n * n, 0.0), sum(n * n, 0.0), next(n * n);
    for (std::size_t i = 0; i < n * n; ++i) x[i] = std::ldexp(double(a[i]), -s);
    for (std::size_t i = 0; i < n; ++i) term[i * n + i] = sum[i * n + i] = 1.0;
    const auto multiply = [n](const std::vector<double>& p, const std::vector<double>& q,
                              std::vector<double>& r) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                double t = 0;
                for (std::size_t l = 0; l < n; ++l) t += p[i * n + l] * q[l * n + j];
                r[i * n + j] = t;
            }
    };
    for (int k = 1; k <= 30; ++k) {
        multiply(term, x, next);
        for (std::size_t i = 0; i < n * n; ++i) sum[i] += (term[i] = next[i] / k);
    }
    for (int i = 0; i < s; ++i) {
        multiply(sum, sum, next);
        sum = next;
    }
    return sum;
}

TEST(Matexp, ClosedForms) {
    const auto empty = matexp(make_matrix(0, 0, {}).view());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->shape(), (omnar::Shape<2>{0, 0}));

    const auto zero = matexp(make_matrix(3, 3, std::vector<float>(9, 0.0f)).view());
    ASSERT_TRUE(zero);
    EXPECT_EQ(values_of(*zero), (std::vector<float>{1, 0, 0, 0, 1, 0, 0, 0, 1}));

    const auto one = matexp(make_matrix(1, 1, {1.0f}).view());
    ASSERT_TRUE(one);
    EXPECT_EQ(values_of(*one), std::vector<float>{2.7182817f});

    const auto diagonal = matexp(make_matrix(2, 2, {-1.5f, 0, 0, 3.25f}).view());
    ASSERT_TRUE(diagonal);
    const auto d = values_of(*diagonal);
    EXPECT_NEAR(d[0], std::exp(-1.5), 2e-6 * std::exp(-1.5));
    EXPECT_NEAR(d[3], std::exp(3.25), 2e-6 * std::exp(3.25));
    EXPECT_EQ(d[1], 0.0f);
    EXPECT_EQ(d[2], 0.0f);

    // e^[[0, t], [-t, 0]] is the rotation by t.
    for (float t : {0.3f, 2.0f, 7.5f}) {
        const auto rotation = matexp(make_matrix(2, 2, {0, t, -t, 0}).view());
        ASSERT_TRUE(rotation);
        const auto r = values_of(*rotation);
        EXPECT_NEAR(r[0], std::cos(t), 1e-5);
        EXPECT_NEAR(r[1], std::sin(t), 1e-5);
        EXPECT_NEAR(r[2], -std::sin(t), 1e-5);
        EXPECT_NEAR(r[3], std::cos(t), 1e-5);
    }
}

TEST(Matexp, RandomMatricesMatchTaylorReferenceInEveryLayout) {
    for (std::size_t n : {3u, 10u, 70u}) {
        const auto values =
            uniform_24bit(n * n, static_cast<std::uint32_t>(n), -3.0f / n, 3.0f / n);
        const auto expected = reference_expm(values, n);
        const auto contiguous = matexp(make_matrix(n, n, values).view());
        ASSERT_TRUE(contiguous) << error_text(contiguous);
        const auto got = values_of(*contiguous);
        double scale = 0;
        for (double e : expected) scale = std::max(scale, std::abs(e));
        for (std::size_t i = 0; i < n * n; ++i)
            EXPECT_NEAR(got[i], expected[i], 8 * FLT_EPSILON * scale) << n << " " << i;
        // A strided view gives bit for bit what its row-major copy gives.
        for (Order order : {Order::ColumnMajor, Order::ReversedRows, Order::Padded}) {
            const auto strided = matexp(make_matrix(n, n, values, order).view());
            ASSERT_TRUE(strided);
            EXPECT_EQ(values_of(*strided), got) << order_name(order);
        }
    }
}

// x rounded to float, from halfway past FLT_MAX on to ±infinity.
float to_float(long double x) {
    if (std::abs(x) >= 0x1.ffffffp127L) return x > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(x);
}

// e^[[a, b], [0, c]] = [[eᵃ, b·(eᵃ − eᶜ)/(a − c)], [0, eᶜ]] (b·eᵃ when a = c), in long double.
std::vector<float> triangular_expm(long double a, long double b, long double c) {
    const long double ea = std::exp(a), ec = std::exp(c);
    const long double corner = a == c ? b * ea : b * (ea - ec) / (a - c);
    return {to_float(ea), to_float(corner), 0.0f, to_float(ec)};
}

// Normwise within 8 float epsilons over the finite entries; the infinities and zeros exactly.
void expect_close_normwise(const std::vector<float>& got, const std::vector<float>& expected,
                           const std::string& label) {
    float scale = 0;
    for (float e : expected)
        if (std::isfinite(e)) scale = std::max(scale, std::abs(e));
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (!std::isfinite(expected[i]) || expected[i] == 0.0f)
            EXPECT_EQ(got[i], expected[i]) << label << " entry " << i;
        else
            EXPECT_NEAR(got[i], expected[i], 8 * FLT_EPSILON * scale) << label << " entry " << i;
    }
}

TEST(Matexp, TriangularMatchesClosedFormAcrossScales) {
    struct Case {
        const char* label;
        float a, b, c;
    };
    const Case cases[] = {
        {"stiff diagonal", -1e8f, 0, 1},
        {"moderately stiff", -1e4f, 0, 1},
        {"scaled 34 times", -1e10f, 0, 1},
        {"norm near FLT_MAX", -3e38f, 0, 1},
        {"non-normal", -1, 1e4f, -2},
        {"decaying", -50, 0, -60},
        {"non-normal decaying", -60, 1e10f, -60},
        {"humped", -80, 1e20f, -80},
        {"decaying coupled", -80, 3, -85},
        {"decaying to zero", -1e3f, 1e3f, -1e3f},
        {"overflow beside e^-1", 200, 0, -1},
        {"overflow everywhere", 1e3f, 1e3f, 1e3f},
        {"finite beside overflow", -1e3f, 1, 90},
        {"e^-1 beside e^1100", 1100, 0, -1},
        {"e^-1 beside a coupled e^1e4", 1e4f, 1e4f, -1},
    };
    for (const Case& c : cases) {
        const auto f = matexp(make_matrix(2, 2, {c.a, c.b, 0, c.c}).view());
        ASSERT_TRUE(f) << c.label << ": " << error_text(f);
        expect_close_normwise(values_of(*f), triangular_expm(c.a, c.b, c.c), c.label);
    }
}

// From past the double squarings' stop (e^x below 2^-150 two squarings before the end) through
// float's subnormals to overflow: the one rounding of a value within the carriers' error of e^x.
TEST(Matexp, OneByOneIsTheRoundingOfExpFromUnderflowToOverflow) {
    for (float x = -420.0f; x <= 100.0f; x += 0.37f) {
        const auto f = matexp(make_matrix(1, 1, {x}).view());
        ASSERT_TRUE(f) << x;
        exponential_oracles::expect_entry(values_of(*f)[0], std::exp(static_cast<long double>(x)),
                                          exponential_oracles::carried_error({x}, 1),
                                          std::to_string(x));
    }
}

// Finite input of any magnitude: entries overflow to infinity or vanish, never NaN.
TEST(Matexp, WideRangeInputsNeverGiveNaN) {
    const auto expect_no_nan = [](std::size_t n, const std::vector<float>& values,
                                  const std::string& label) {
        const auto f = matexp(make_matrix(n, n, values).view());
        ASSERT_TRUE(f) << label << " " << error_text(f);
        for (float v : values_of(*f)) EXPECT_FALSE(std::isnan(v)) << label;
    };
    for (float scale : {1e2f, 1e4f, 1e8f, 1e20f, 1e37f}) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            auto values = uniform_24bit(25, seed);
            for (float& v : values) v *= scale;
            expect_no_nan(5, values, std::to_string(scale) + " " + std::to_string(seed));
        }
    }
    // Nilpotent, Jordan blocks under huge couplings and rotations of huge norm: powers that pass
    // 2^500, come back down or lose their rounding to 2^100 squarings.
    for (float scale : {1e-40f, 1.0f, 1e10f, 1e30f, 3e38f}) {
        for (std::size_t n : {2u, 7u, 30u}) {
            std::vector<float> nilpotent(n * n, 0.0f), jordan(n * n, 0.0f), rotation(n * n, 0.0f);
            for (std::size_t i = 0; i + 1 < n; ++i)
                nilpotent[i * n + i + 1] = jordan[i * n + i + 1] = scale;
            for (std::size_t i = 0; i < n; ++i) jordan[i * n + i] = -1.0f;
            for (std::size_t i = 0; i + 1 < n; i += 2) {
                rotation[i * n + i + 1] = scale;
                rotation[(i + 1) * n + i] = -scale;
            }
            const auto label = std::to_string(n) + " " + std::to_string(scale);
            expect_no_nan(n, nilpotent, "nilpotent " + label);
            expect_no_nan(n, jordan, "jordan " + label);
            expect_no_nan(n, rotation, "rotation " + label);
        }
    }
}

TEST(Matexp, ScalingExponent) {
    struct Case {
        float norm;
        std::uint32_t s;
    };
    for (const Case c : {Case{0.0f, 0}, Case{0.5f, 0}, Case{0.5000001f, 1}, Case{1.0f, 1},
                         Case{1.0000001f, 2}, Case{std::nanf(""), 0}, Case{3.4e38f, 129}}) {
        const auto s = scaling_exponent(c.norm);
        ASSERT_TRUE(s) << c.norm;
        EXPECT_EQ(*s, c.s) << c.norm;
    }
    EXPECT_EQ(error_text(scaling_exponent(INFINITY)),
              "Storage error: matrix exponential scaling exponent overflow");
}

TEST(Matexp, Errors) {
    expect_errors(matexp, {
                              {2, 3, {1, 2, 3, 4, 5, 6}, "Shape mismatch: lhs [2, 3], rhs [2, 2]"},
                              {2,
                               2,
                               {1, INFINITY, 0, 1},
                               "Storage error: matrix exponential requires finite entries"},
                              {2,
                               2,
                               {1, 0, std::nanf(""), 1},
                               "Storage error: matrix exponential requires finite entries"},
                              // Finite entries whose row sum overflows.
                              {2,
                               2,
                               {3e38f, 3e38f, 0, 1},
                               "Storage error: matrix exponential scaling exponent overflow"},
                          });
}

TEST(Dense, ElementWiseOverAnyLayoutAndProduct) {
    const auto a_values = uniform_24bit(12, 1), b_values = uniform_24bit(12, 2);
    for (Order order : {Order::RowMajor, Order::ColumnMajor, Order::Padded}) {
        const auto a = make_matrix(3, 4, a_values, order), b = make_matrix(3, 4, b_values);
        const auto sum = omnar_ops::dense::add(a.view(), b.view());
        const auto difference = omnar_ops::dense::sub(a.view(), b.view());
        const auto scaled = omnar_ops::dense::scale(a.view(), -2.5f);
        EXPECT_EQ(sum.shape(), (omnar::Shape<2>{3, 4}));
        for (std::size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(values_of(sum)[i], a_values[i] + b_values[i]);
            EXPECT_EQ(values_of(difference)[i], a_values[i] - b_values[i]);
            EXPECT_EQ(values_of(scaled)[i], a_values[i] * -2.5f);
        }
    }
    const auto a = make_matrix(3, 4, a_values), other = make_matrix(4, 3, b_values);
    EXPECT_EQ(fatal_message([&] {
                  omnar_ops::dense::add(a.view(), make_matrix(2, 2, {1, 2, 3, 4}).view());
              }),
              "sum storage matches shape: StorageError { reason: \"Vector length 4 does not match "
              "layout size 12\" }");

    const auto product = omnar_ops::dense::mul(a.view(), other.view());
    ASSERT_TRUE(product);
    EXPECT_EQ(product->shape(), (omnar::Shape<2>{3, 3}));
    EXPECT_EQ(error_text(omnar_ops::dense::mul(a.view(), a.view())),
              "Shape mismatch: lhs [3, 4], rhs [3, 4]");
}

}  // namespace
