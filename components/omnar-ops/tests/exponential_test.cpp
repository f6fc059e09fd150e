// The matrix exponential against closed forms (zero, diagonal, rotation generators, [[1]], the
// scalars from underflow to overflow) and a long double Taylor reference with scaling and
// squaring, plus the scaling rule, the errors and layout independence; and the dense helpers it is
// written in. The 2 × 2 triangular matrices across scales are in exponential_checks_test.cpp, the
// families whose powers leave double's range in exponential_closed_forms_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "exponential_oracles.hpp"
#include "host_matrix_support.hpp"
#include "omnar_ops/dense.hpp"
#include "omnar_ops/exponential.hpp"

namespace exponential_test {

using namespace omnar_ops_test;
using exponential_oracles::carried_error;
using exponential_oracles::dense_carried_error;
using exponential_oracles::Exact;
using exponential_oracles::expect_entry;
using exponential_oracles::record_entry;
using exponential_oracles::scaling_count;
using exponential_oracles::taylor_reference;
using exponential_oracles::TaylorReference;
using omnar_ops::exponential::matexp;
using omnar_ops::exponential::scaling_exponent;
using test_support::draws;
using test_support::Margins;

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

    const std::vector<float> diagonal_values{-1.5f, 0, 0, 3.25f};
    const auto diagonal = matexp(make_matrix(2, 2, diagonal_values).view());
    ASSERT_TRUE(diagonal);
    const auto d = values_of(*diagonal);
    const Exact diagonal_carried = carried_error(diagonal_values, 2);
    expect_entry(d[0], std::exp(-1.5L), diagonal_carried, "e^-1.5");
    expect_entry(d[3], std::exp(3.25L), diagonal_carried, "e^3.25");
    EXPECT_EQ(d[1], 0.0f);
    EXPECT_EQ(d[2], 0.0f);

    // e^[[0, t], [-t, 0]] is the rotation by t. Its powers are rotations, whose entries the
    // squarings sum from terms up to 1 in magnitude: the carriers' error is relative to 1, and an
    // entry carries it over its own magnitude.
    for (float t : {0.3f, 2.0f, 7.5f}) {
        const std::vector<float> generator{0, t, -t, 0};
        const auto rotation = matexp(make_matrix(2, 2, generator).view());
        ASSERT_TRUE(rotation);
        const auto r = values_of(*rotation);
        const Exact carried = carried_error(generator, 2);
        const Exact cos = std::cos(static_cast<Exact>(t)), sin = std::sin(static_cast<Exact>(t));
        const auto label = [t](const char* entry) {
            return std::string(entry) + " at " + std::to_string(t);
        };
        expect_entry(r[0], cos, carried / std::abs(cos), label("cos"));
        expect_entry(r[1], sin, carried / std::abs(sin), label("sin"));
        expect_entry(r[2], -sin, carried / std::abs(sin), label("-sin"));
        expect_entry(r[3], cos, carried / std::abs(cos), label("cos"));
    }
}

// A dense matrix of ∞-norm up to 3 (entries uniform in ±3/n), against the long double Taylor
// reference: every entry the one rounding to float of a value within the normwise carried error
// of the reference (dense_carried_error). `draws(1)` matrices, draw d seeded by n + 1000·d.
TEST(Matexp, RandomMatricesMatchTaylorReferenceInEveryLayout) {
    for (std::size_t n : {3u, 10u, 70u}) {
        Margins margins("DenseAgainstTaylor", "n" + std::to_string(n));
        for (std::size_t d = 0; d < draws(1); ++d) {
            const auto values =
                uniform_24bit(n * n, static_cast<std::uint32_t>(n + 1000 * d), -3.0f / n, 3.0f / n);
            const TaylorReference reference = taylor_reference(values, n);
            const auto contiguous = matexp(make_matrix(n, n, values).view());
            ASSERT_TRUE(contiguous) << error_text(contiguous);
            const auto got = values_of(*contiguous);
            const Exact allowed = dense_carried_error(values, n, reference);
            for (std::size_t i = 0; i < n * n; ++i)
                record_entry(margins, "entries", got[i], reference.values[i],
                             allowed / std::abs(reference.values[i]), [&] {
                                 return "draw " + std::to_string(d) + " entry " + std::to_string(i);
                             });
            // A strided view gives bit for bit what its row-major copy gives.
            for (Order order : {Order::ColumnMajor, Order::ReversedRows, Order::Padded}) {
                const auto strided = matexp(make_matrix(n, n, values, order).view());
                ASSERT_TRUE(strided);
                EXPECT_EQ(values_of(*strided), got) << order_name(order);
            }
        }
    }
}

// From past the double squarings' stop (e^x below 2^-150 two squarings before the end) through
// float's subnormals to overflow: the one rounding of a value within the carriers' error of e^x.
// Every 0.37 from −420 on, and in `draws(1)` sweeps, from the second on each moved by an offset in
// [0, 0.37) seeded by the draw; held per count of squarings s.
TEST(Matexp, OneByOneIsTheRoundingOfExpFromUnderflowToOverflow) {
    std::map<int, Margins> margins;  // by s
    for (std::size_t d = 0; d < draws(1); ++d) {
        const float offset =
            d == 0 ? 0.0f : uniform_24bit(1, static_cast<std::uint32_t>(d), 0.0f, 0.37f)[0];
        for (float step = -420.0f; step <= 100.0f; step += 0.37f) {
            const float x = step + offset;
            const auto f = matexp(make_matrix(1, 1, {x}).view());
            ASSERT_TRUE(f) << x;
            const int s = scaling_count({x}, 1);
            Margins& at_s =
                margins.try_emplace(s, "ScalarSweep", "s" + std::to_string(s)).first->second;
            record_entry(at_s, "entry", values_of(*f)[0], std::exp(static_cast<Exact>(x)),
                         carried_error({x}, 1),
                         [&] { return "draw " + std::to_string(d) + " x " + std::to_string(x); });
        }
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

}  // namespace exponential_test
