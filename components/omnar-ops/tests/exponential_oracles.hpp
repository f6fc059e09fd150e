// Closed forms of the matrix exponential in long double (whose range holds e^±11000), the check
// of one float entry against its exact value (within 4 float epsilons where that is a normal
// float, ±infinity where it overflows, 0 or the correct subnormal below float's normal range),
// the exponential under test on a row-major vector, and the record of a matrix with the entries
// of its exponential that have closed forms.
#pragma once

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/exponential.hpp"

namespace exponential_oracles {

using Exact = long double;

// matexp of the row-major n × n `a`, row-major; NaN everywhere, and a failure, on an error.
inline std::vector<float> exponential(const std::vector<float>& a, std::size_t n) {
    const auto f = omnar_ops::exponential::matexp(omnar_ops_test::make_matrix(n, n, a).view());
    EXPECT_TRUE(f) << omnar_ops_test::error_text(f);
    return f ? omnar_ops_test::values_of(*f) : std::vector<float>(n * n, NAN);
}

// x rounded to float, from halfway past FLT_MAX on to ±infinity.
inline float rounded(Exact x) {
    if (std::abs(x) >= 0x1.ffffffp127L) return x > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(x);
}

inline void expect_entry(float got, Exact exact, const std::string& label) {
    const float r = rounded(exact);
    if (std::isinf(r))
        EXPECT_EQ(got, r) << label;
    else if (std::abs(exact) >= FLT_MIN)
        EXPECT_LE(std::abs(got - exact), 4 * FLT_EPSILON * std::abs(exact))
            << label << ": " << got << " against " << static_cast<double>(exact);
    else  // 0 or the correct subnormal, give or take the one nearest it
        EXPECT_TRUE(got == r || got == std::nextafter(r, -INFINITY) ||
                    got == std::nextafter(r, INFINITY))
            << label << ": " << got << " against " << r;
}

// An entry of e^A and its exact value.
struct ExpectedEntry {
    std::size_t i, j;
    Exact value;
};

// A matrix (row-major) and the entries of its exponential that have closed forms.
struct EntryCase {
    const char* name;
    std::size_t n;
    std::vector<float> a;
    std::vector<ExpectedEntry> entries;
};

inline void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

inline std::string case_name(const ::testing::TestParamInfo<EntryCase>& info) {
    return info.param.name;
}

// Expects each listed entry of e^A at its exact value, and no NaN anywhere.
inline void expect_entries(const EntryCase& c) {
    const auto f = exponential(c.a, c.n);
    for (const auto& [i, j, value] : c.entries)
        expect_entry(f[i * c.n + j], value,
                     "(" + std::to_string(i) + ", " + std::to_string(j) + ")");
    for (float v : f) EXPECT_FALSE(std::isnan(v));
}

// λI + sJ, J the n × n shift (ones on the first superdiagonal), row-major.
inline std::vector<float> shifted_nilpotent(std::size_t n, float lambda, float s) {
    std::vector<float> a(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) {
        a[i * n + i] = lambda;
        if (i + 1 < n) a[i * n + i + 1] = s;
    }
    return a;
}

// Entry (i, j) of e^(λI + sJ), J the shift (ones on the first superdiagonal): e^λ·sᵏ/k! for
// k = j − i ≥ 0, in logarithms, since sᵏ alone leaves even long double's range.
inline Exact shifted_nilpotent_entry(float lambda, float s, std::size_t i, std::size_t j) {
    if (j < i) return 0;
    if (j == i) return std::exp(static_cast<Exact>(lambda));
    const Exact k = j - i;
    return std::exp(lambda + k * std::log(static_cast<Exact>(s)) - std::lgamma(k + 1));
}

}  // namespace exponential_oracles
