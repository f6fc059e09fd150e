// The steps of scaling and squaring written once over the matrix kind that carries them (double,
// exponential_double_matrix.hpp; extended exponent, exponential_extended_matrix.hpp): the ∞-norm
// the scaling count comes from, the (6, 6) Padé step, the schedule of the squarings with the one
// record of where a power stands in it and the one loop that runs them, and the one rounding to
// float.
//
// A matrix kind provides, found by argument-dependent lookup: product, weighted_sum over Terms,
// subtract_and_double and solve_dominant for the Padé step; a power kind provides plus_identity
// and squared for the squarings.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

namespace omnar_ops::exponential {

// ---- the scaling -------------------------------------------------------------------------------

// The ∞-norm of a row-major n × n matrix: the largest row sum of magnitudes, each summed in column
// order in Real. A NaN row sum never replaces the maximum. In float it gives the scaling count;
// in double, the stop of the squarings.
template <class Real>
Real infinity_norm(std::span<const Real> a, std::size_t n) {
    Real norm = 0;
    for (std::size_t i = 0; i < n; ++i) {
        Real row_sum = 0;
        for (std::size_t j = 0; j < n; ++j) row_sum += std::abs(a[i * n + j]);
        if (row_sum > norm) norm = row_sum;
    }
    return norm;
}

// ---- the Padé step -----------------------------------------------------------------------------

inline constexpr int PADE_DEGREE = 6;

// c₀ .. c₆ of the diagonal (6, 6) Padé approximant of e^x.
inline std::array<double, PADE_DEGREE + 1> pade_coefficients() {
    std::array<double, PADE_DEGREE + 1> c{};
    c[0] = 1;
    for (int k = 1; k <= PADE_DEGREE; ++k) {
        const double numerator = c[k - 1] * ((PADE_DEGREE - k) + 1);
        const double denominator = static_cast<double>(k * ((2 * PADE_DEGREE - k) + 1));
        c[k] = numerator / denominator;
    }
    return c;
}

// The terms of c·I + Σ wₖ·Tₖ, named by their matrix kind so that the kind's weighted_sum is found.
template <class Matrix>
using Terms = std::initializer_list<std::pair<double, const Matrix*>>;

// r(X) − I for the (6, 6) Padé approximant r = D⁻¹N, with N = E + W, D = E − W, E even and
// W = X·O odd in X: r − I = D⁻¹(N − D) = 2·D⁻¹W, so a small X gives a result of full relative
// precision. The denominator of a matrix of norm ≤ 1/2 is within 0.29 of I in the ∞-norm, so
// every row is diagonally dominant and solve_dominant needs no pivoting.
template <class Matrix>
Matrix pade_minus_identity(const Matrix& x) {
    const auto c = pade_coefficients();
    const auto x2 = product(x, x);
    const auto x4 = product(x2, x2);
    const auto x6 = product(x2, x4);
    auto even = weighted_sum(c[0], Terms<Matrix>{{c[2], &x2}, {c[4], &x4}, {c[6], &x6}});
    const auto odd = weighted_sum(c[1], Terms<Matrix>{{c[3], &x2}, {c[5], &x4}});
    auto w = product(x, odd);
    subtract_and_double(even, w);
    return solve_dominant(std::move(even), std::move(w));
}

// ---- the squarings -----------------------------------------------------------------------------

// The two forms of the power P = e^(A/2^k) that the squarings run on: P − I, squared as
// 2(P − I) + (P − I)², which keeps a tiny eigenvalue of A/2^k to its full relative precision
// instead of rounding it against 1; and P itself, which keeps decaying entries to theirs.
enum class Form { minus_identity, plain };

// The last squarings run on P, the ones before on P − I: 20 squarings raise an eigenvalue near 1
// and its rounding to the power 2^20, a relative error of about 1e-10, far under float's 6e-8.
inline constexpr std::uint32_t PLAIN_SQUARINGS = 20;

// The form squaring k of s runs on; k = s stands for the result, which is P.
constexpr Form form_of_squaring(std::uint32_t k, std::uint32_t s) {
    return k + PLAIN_SQUARINGS < s ? Form::minus_identity : Form::plain;
}

// Where a power stands in the s squarings, as one record: squarings 0 .. next − 1 are done, and
// `power` is in `form`. A run resumed from a record goes on exactly where the record was taken.
template <class Power>
struct Squaring {
    Power power;
    std::uint32_t next = 0;
    Form form = Form::minus_identity;
};

// `at` in the form squaring at.next runs on: the one change of form adds the identity, once.
template <class Power>
Squaring<Power> in_its_form(Squaring<Power> at, std::uint32_t s) {
    if (at.form == Form::minus_identity && form_of_squaring(at.next, s) == Form::plain) {
        at.power = plus_identity(std::move(at.power));
        at.form = Form::plain;
    }
    return at;
}

// What a look at the power between two squarings decides: square on, or stop there.
enum class Next { square, stop };

// A look that never stops the squarings.
inline constexpr auto keep_squaring = [](const auto&) { return Next::square; };

// How a run of squarings ended: through the last, with the power in the plain form; or stopped
// before a squaring, with the power in the form that squaring runs on; or right after one, with
// the power as that squaring left it.
enum class Stopped { no, before_a_squaring, after_a_squaring };

template <class Power>
struct Squarings {
    Squaring<Power> at;
    Stopped stopped = Stopped::no;
};

// The squarings from `at` on, the one loop every carrier runs: each squaring in the form the
// schedule gives it, the identity added where the form changes. `before(at)` sees the power in
// the form the coming squaring runs on and may rescale it, record it as a resume point or stop
// there; `after(at)` sees the power a squaring left and may stop there.
template <class Power, class Before, class After = decltype(keep_squaring)>
Squarings<Power> squarings_from(Squaring<Power> at, std::uint32_t s, Before before,
                                After after = keep_squaring) {
    while (at.next < s) {
        at = in_its_form(std::move(at), s);
        if (before(at) == Next::stop) return {std::move(at), Stopped::before_a_squaring};
        at.power = squared(at.power, at.form);
        ++at.next;
        if (after(at) == Next::stop) return {std::move(at), Stopped::after_a_squaring};
    }
    return {in_its_form(std::move(at), s)};
}

// ---- the rounding ------------------------------------------------------------------------------

// m·2^e rounded to nearest float, for any e, with everything from halfway past FLT_MAX on to
// infinity (a plain cast of a value beyond float's range is undefined).
inline float rounded_to_float(double m, std::int64_t e = 0) {
    constexpr std::int64_t beyond_double = 4096;  // 2^±4096 takes any double out of range
    constexpr double halfway_past_float = 0x1.ffffffp127;
    const double x =
        e == 0 ? m : std::ldexp(m, static_cast<int>(std::clamp(e, -beyond_double, beyond_double)));
    if (std::abs(x) >= halfway_past_float) return x > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(x);
}

}  // namespace omnar_ops::exponential
