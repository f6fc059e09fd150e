// Closed forms of the matrix exponential in long double (whose range holds e^±11000), the check
// of one float entry against its exact value (the one rounding to float of a value within the
// carriers' relative error of it), the exponential under test on a row-major vector, and the
// record of a matrix with the entries of its exponential that have closed forms.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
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

// How far, relatively, an entry of e^A may lie from its exact value when it is rounded to float.
// Every carrier forms an entry as double would with an unbounded exponent, then rounds it once.
// The last min(s, 20) of the s squarings run on P itself, and each squares the relative error θ
// it inherits, (1 + θ)² ≈ 1 + 2θ: the roundings before them (the Padé step, the identity added to
// P − I), a few units of double's 2^-53, come out multiplied by 2^min(s, 20), and their own, each
// doubled by the ones after it, add less than that again. s is the count of halvings that brings
// ‖A‖∞ to 1/2, here from the exact norm raised by the n·2^-24 that the routine's float row sums
// may add. The constant 6 is measured: the worst entry over 300 and more draws of each family
// checked with closed forms comes to 2.4 (an entry that sums terms of both signs takes the ratio
// of its terms to its value besides). The closed forms' own error, under 1e-15 relative, lies far
// below it.
inline Exact carried_error(const std::vector<float>& a, std::size_t n) {
    Exact norm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Exact row_sum = 0;
        for (std::size_t j = 0; j < n; ++j) row_sum += std::abs(static_cast<Exact>(a[i * n + j]));
        norm = std::max(norm, row_sum);
    }
    norm *= 1 + static_cast<Exact>(n) * 0x1p-24L;
    int plain_squarings = 0;
    for (; norm > 0.5L && plain_squarings < 20; norm /= 2) ++plain_squarings;
    return 6 * std::ldexp(Exact(1), plain_squarings - 53);
}

// Expects `got` to be the one rounding to float of a value within `carried` (relative) of
// `exact`: the rounding of exact·(1 − carried) or of exact·(1 + carried), which are one float or
// two neighbours, since carried lies far below float's 2^-24. So an entry is the correctly
// rounded float, or its neighbour where exact lies within `carried` of the halfway point between
// them: 0 for e^-207 (≈ 1e-90), never the smallest subnormal; ±infinity from halfway past
// FLT_MAX on.
inline void expect_entry(float got, Exact exact, Exact carried, const std::string& label) {
    const float low = rounded(exact * (1 - carried)), high = rounded(exact * (1 + carried));
    EXPECT_TRUE(got == low || got == high)
        << label << ": " << std::setprecision(9) << got << " against "
        << static_cast<double>(exact) << " (" << low << " or " << high << ")";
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
    const Exact carried = carried_error(c.a, c.n);
    for (const auto& [i, j, value] : c.entries)
        expect_entry(f[i * c.n + j], value, carried,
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
