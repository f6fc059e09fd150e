// The exponential's carried-exponent squarings on their own: double takes the matrices whose
// powers it carries exactly and gives long double's results there, to the float; it hands over
// those whose powers span past its range, which long double gets right (against closed forms).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "exponential_oracles.hpp"
#include "exponential_scaled.hpp"
#include "host_matrix_support.hpp"
#include "omnar_ops/exponential.hpp"

namespace exponential_scaled {

using namespace omnar_ops_test;
using omnar_ops::exponential::scaled_exponential;
using omnar_ops::exponential::scaling_exponent;
using omnar_ops::exponential::wide_exponential;
using exponential_oracles::shifted_nilpotent;

std::uint32_t count_for(const std::vector<float>& a, std::size_t n) {
    float norm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        float row = 0;
        for (std::size_t j = 0; j < n; ++j) row += std::abs(a[i * n + j]);
        norm = std::max(norm, row);
    }
    return *scaling_exponent(norm);
}

struct TierCase {
    const char* name;
    std::size_t n;
    std::vector<float> a;
    bool double_carries;
};

std::vector<TierCase> tier_cases() {
    return {
        // Entries of one size that grow past double's range together.
        {"DenseOverflow", 33, times(uniform_24bit(33 * 33, 3), 30.0f), true},
        {"RotationOverflow", 2, {800, -1, 1, 800}, true},
        {"GrowthBesideDecayCoupled", 2, {400, 1e10f, 0, -300}, true},
        // e^1500 beside e^-1500 in one power: 2^4328 apart.
        {"DecayBesideGrowth", 2, {1500, 1, 0, -1500}, false},
        {"NilpotentPastDouble", 14, shifted_nilpotent(14, -1, 3e38f), false},
        {"NilpotentHumped", 10, shifted_nilpotent(10, -743.19818f, 3.0250773e36f), false},
    };
}

class ExponentialTiers : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ExponentialTiers, DoubleCarriesWhatItCanAndLongDoubleAgrees) {
    const TierCase c = tier_cases()[GetParam()];
    const auto s = count_for(c.a, c.n);
    const auto wide = wide_exponential(c.a, c.n, s);
    const auto in_double = scaled_exponential(c.a, c.n, s);
    ASSERT_EQ(in_double.has_value(), c.double_carries);
    for (float v : wide) EXPECT_FALSE(std::isnan(v));
    if (!in_double) return;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (std::isinf(wide[i]) || wide[i] == 0.0f)
            EXPECT_EQ((*in_double)[i], wide[i]) << i;
        else
            EXPECT_NEAR((*in_double)[i], wide[i], 2 * FLT_EPSILON * std::abs(wide[i])) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExponentialTiers, ::testing::Range<std::size_t>(0, 6),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(tier_cases()[info.param].name);
                         });

// The matrices double hands over, in long double alone: the closed forms.
TEST(WideExponential, CarriesWhatDoubleCannot) {
    const auto decay = wide_exponential(std::vector<float>{1500, 1, 0, -1500}, 2, 12);
    EXPECT_EQ(decay[0], INFINITY);
    EXPECT_EQ(decay[1], INFINITY);
    EXPECT_EQ(decay[2], 0.0f);
    EXPECT_EQ(decay[3], 0.0f);
    // e^-1 beside e^1500 across a coupling: (e^1500 − e^-1)/1501 overflows, e^-1 stays.
    const auto beside = wide_exponential(std::vector<float>{1500, 1, 0, -1}, 2, 12);
    EXPECT_EQ(beside[1], INFINITY);
    exponential_oracles::expect_entry(beside[3], std::exp(-1.0L), "e^-1");

    const std::size_t n = 14;
    const auto a = shifted_nilpotent(n, -1, 3e38f);
    const auto f = wide_exponential(a, n, count_for(a, n));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            exponential_oracles::expect_entry(
                f[i * n + j], exponential_oracles::shifted_nilpotent_entry(-1, 3e38f, i, j),
                "(" + std::to_string(i) + ", " + std::to_string(j) + ")");
}

}  // namespace exponential_scaled
