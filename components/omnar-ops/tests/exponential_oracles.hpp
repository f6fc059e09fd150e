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
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/exponential.hpp"
#include "test_support/draws.hpp"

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

// ‖A‖∞ of the n × n matrix, its largest absolute row sum, summed in long double.
inline Exact inf_norm(const std::vector<float>& a, std::size_t n) {
    Exact norm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Exact row = 0;
        for (std::size_t j = 0; j < n; ++j) row += std::abs(static_cast<Exact>(a[i * n + j]));
        norm = std::max(norm, row);
    }
    return norm;
}

// The count of halvings that brings ‖A‖∞ to 1/2, from the exact norm raised by the n·2^-24 that
// the routine's float row sums may add.
inline int scaling_count(const std::vector<float>& a, std::size_t n) {
    Exact norm = inf_norm(a, n) * (1 + static_cast<Exact>(n) * 0x1p-24L);
    int s = 0;
    for (; norm > 0.5L; norm /= 2) ++s;
    return s;
}

// How far, relatively, an entry of e^A may lie from its exact value when it is rounded to float.
// Every carrier forms an entry as double would with an unbounded exponent, then rounds it once.
// The last min(s, 20) of the s squarings run on P itself, and each squares the relative error θ
// it inherits, (1 + θ)² ≈ 1 + 2θ: the roundings before them (the Padé step, the identity added to
// P − I), a few units of double's 2^-53, come out multiplied by 2^min(s, 20), and their own, each
// doubled by the ones after it, add less than that again. The squarings before run on P − I,
// whose relative errors add rather than double while P − I stays small: where A's eigenvalues
// lie within about 2^19 of 0, as in every family checked with this. (A rotation by 2^25 radians
// doubles its error through all s squarings, as its own condition does: a float's rounding of
// the angle moves it by 2^25·2^-24.) An entry that sums terms of both signs carries this error
// relative to its terms, their ratio to its value besides. The constant 6 is measured before the
// rounding, where every draw shows the error (exponential_double_carrier_test.cpp): over 1000
// draws at each s, the worst scalar e^x comes to 2.55 units (s = 0 to 10) and the worst Jordan
// pair to 1.8 (s = 8 to 128). The closed forms' own error, under 1e-15 relative, lies far below.
inline Exact carried_error(const std::vector<float>& a, std::size_t n) {
    return 6 * std::ldexp(Exact(1), std::min(scaling_count(a, n), 20) - 53);
}

// How far `exact` would have to move, relative to |exact| and in units of `carried`, for its
// rounding to float to be `got`: 0 where `got` is the correctly rounded float, the distance to the
// rounding boundary on `got`'s side over |exact|·carried where it is a neighbour, and more where
// it lies further off (∞ for a NaN, or for anything but `exact` itself where that is 0 or ±∞).
// An entry is the one rounding of a value within `carried` (relative) of `exact` exactly where this
// is at most 1; carried lies far below float's 2^-24, so that allows the correctly rounded float,
// or its neighbour where exact lies within `carried` of the halfway point between them: 0 for
// e^-207 (≈ 1e-90), never the smallest subnormal; ±infinity from halfway past FLT_MAX on.
inline Exact entry_fraction(float got, Exact exact, Exact carried) {
    if (std::isnan(got)) return INFINITY;
    if (rounded(exact) == got) return 0;
    if (exact == 0 || std::isinf(exact)) return INFINITY;
    // The values that round to `got` lie between its halfway points with its two neighbours; the
    // one past FLT_MAX stands for the infinite neighbour, and ±infinity reaches on without end.
    constexpr Exact past_float = 0x1.ffffffp127L;
    const auto halfway = [&](float toward) -> Exact {
        if (std::isinf(got))
            return got > 0 ? (toward > 0 ? INFINITY : past_float)
                           : (toward < 0 ? -INFINITY : -past_float);
        const float neighbour = std::nextafter(got, toward);
        if (std::isinf(neighbour)) return neighbour > 0 ? past_float : -past_float;
        return (Exact(got) + Exact(neighbour)) / 2;
    };
    const Exact low = halfway(-INFINITY), high = halfway(INFINITY);
    const Exact distance = exact < low ? low - exact : exact - high;
    return distance / std::abs(exact) / carried;
}

// Expects `got` to be the one rounding to float of a value within `carried` (relative) of
// `exact` (entry_fraction at most 1).
inline void expect_entry(float got, Exact exact, Exact carried, const std::string& label) {
    const Exact fraction = entry_fraction(got, exact, carried);
    EXPECT_LE(fraction, 1) << label << ": " << std::setprecision(9) << got << " against "
                           << static_cast<double>(exact) << " (" << rounded(exact)
                           << " correctly rounded), " << static_cast<double>(fraction)
                           << " of the carriers' error away";
}

// The same, held in `margins` under the check `check`; `label()` names the entry and the draw
// where one fails. An entry shows the carriers' error only where its exact value lies within it
// of a halfway point between floats: at most 6·2^-33 against float's 2^-24 spacing, one entry in
// a few hundred at 2^min(s, 20) = 2^20, and none in a thousand draws of a few entries at small
// s. So these margins read ∞ for most families (no entry of any draw off its correct rounding),
// and where some entries are, the worst of them is a lower estimate of the error; the error
// itself is measured before the rounding (exponential_double_carrier_test.cpp).
template <class Label>
void record_entry(test_support::Margins& margins, std::string_view check, float got, Exact exact,
                  Exact carried, const Label& label) {
    const Exact fraction = entry_fraction(got, exact, carried);
    if (fraction <= 1) {
        margins.record_fraction(check, static_cast<double>(fraction));
        return;
    }
    std::ostringstream where;
    where << label() << ": " << std::setprecision(9) << got << " against "
          << static_cast<double>(exact) << " (" << rounded(exact) << " correctly rounded)";
    margins.record_fraction(check, static_cast<double>(fraction), where.str());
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

// [a, b] of exp: (e^a − e^b)/(a − b), e^a when a = b; formed from the larger node, so that
// e^(−3e38) beside 1 gives 1/3e38 and not 0·∞.
inline Exact divided_difference(Exact a, Exact b) {
    if (a == b) return std::exp(a);
    const Exact high = std::max(a, b), gap = std::abs(a - b);
    return std::exp(high) * -std::expm1(-gap) / gap;
}

// e^A in long double, and the count s of its squarings: Taylor to 30 terms on X = A/2^s,
// ‖X‖∞ ≤ 1/2, whose truncation (1/2)^31/31! lies below 1e-42, then s squarings. Its rounding
// error (u = 2^-64): the terms Xᵏ/k!, each k products of n terms and k divisions, carry
// k·(n + 1)·u of their size, (n + 1)·u·‖X‖·e^‖X‖ over the sum, and the 31 additions 31·u·e^‖X‖: at
// most (n/2 + 32)·u·e^‖X‖ with ‖X‖ ≤ 1/2. Each squaring doubles that relative to the bound
// e^(‖A‖/2^k) on its power and adds n·u: after s of them ‖E‖∞ ≤ 2^s·(1.5·n + 32)·u·e^‖A‖∞, to
// first order.
struct TaylorReference {
    std::vector<Exact> values;
    int s = 0;
    Exact error = 0;  // the bound on ‖E‖∞ above, 1 % over for the second-order terms
};

inline TaylorReference taylor_reference(const std::vector<float>& a, std::size_t n) {
    const Exact norm = inf_norm(a, n);
    TaylorReference r;
    for (Exact x = norm; x > 0.5L; x /= 2) ++r.s;
    r.error = 1.01L * std::ldexp(1.5L * n + 32, r.s - 64) * std::exp(norm);
    std::vector<Exact> x(n * n), term(n * n, 0), next(n * n);
    r.values.assign(n * n, 0);
    for (std::size_t i = 0; i < n * n; ++i) x[i] = std::ldexp(static_cast<Exact>(a[i]), -r.s);
    for (std::size_t i = 0; i < n; ++i) term[i * n + i] = r.values[i * n + i] = 1;
    const auto multiply = [n](const std::vector<Exact>& p, const std::vector<Exact>& q,
                              std::vector<Exact>& out) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                Exact t = 0;
                for (std::size_t l = 0; l < n; ++l) t += p[i * n + l] * q[l * n + j];
                out[i * n + j] = t;
            }
    };
    for (int k = 1; k <= 30; ++k) {
        multiply(term, x, next);
        for (std::size_t i = 0; i < n * n; ++i) r.values[i] += (term[i] = next[i] / k);
    }
    for (int i = 0; i < r.s; ++i) {
        multiply(r.values, r.values, next);
        r.values.swap(next);
    }
    return r;
}

// The error allowed an entry of e^A for a dense A of ∞-norm up to 3 against its Taylor reference.
// Such a matrix has entries of every size, and the squarings' roundings mix every entry of a row
// and a column: an entry carries the carriers' error relative to ‖e^A‖∞, not to itself. So the
// bound is normwise: c(n)·2^min(s, 20)·2^-53·‖e^A‖∞, plus the reference's own error. The form of
// c(n) = 2.5 + 0.65·√n follows the roundings: sums of n products, which grow like √n (Higham and
// Mary's probabilistic analysis), beside the Padé step and the identity's, which do not grow with
// n. Its constants are measured (DoubleCarrierDense, exponential_double_carrier_test.cpp): over
// 1000 draws the worst entry comes to 1.5 units at n = 3 and 3.5 at n = 70, c(n)/2.2 to c(n)/3.1
// at every order from 3 to 70.
inline Exact dense_carried_error(const std::vector<float>& a, std::size_t n,
                                 const TaylorReference& reference) {
    Exact norm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Exact row = 0;
        for (std::size_t j = 0; j < n; ++j) row += std::abs(reference.values[i * n + j]);
        norm = std::max(norm, row);
    }
    const Exact c = 2.5L + 0.65L * std::sqrt(static_cast<Exact>(n));
    return c * std::ldexp(norm, std::min(scaling_count(a, n), 20) - 53) + reference.error;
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
