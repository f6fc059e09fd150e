// The exponential with its power carried as 2^e·m, e ≥ 0, for the matrices whose double
// squarings pass 2^500 (exponential.cpp tries those first). The steps are the same: the Padé
// step on A / 2^s, the squarings of G = F − I while more than 20 remain, then of F itself; but
// every squaring runs, with no stop on the way.
//
// Before each squaring, if the power's largest entry lies beyond 2^top, m is shifted down by the
// exact power of two that brings that entry to 2^top, taken from the entries actually there, and
// e carries the shift; while the power fits, e is 0 and m is the power itself. So m² stays under
// n·2^(2·top): no square overflows, no infinity meets a zero, and finite input gives no NaN. In
// the G form, 2G + G² = 2^2e·(2^(1−e)·m + m²), and the identity enters once, as 2^−e, where the
// G form ends. 2^e is applied to each entry once, before the one rounding to float.
//
// In double (top 2^500) every step rounds as it would with an unbounded exponent as long as each
// non-zero operand of a product (an entry of m, 2^(1−e), 2^−e) lies at or above 2^-511: then no
// product leaves double's normal range and no shift drops a bit. A power that spans more, such
// as a non-normal one whose entries pass 2^7000 beside others of e^-1500, is computed again in
// long double (top 2^8000), whose 15-bit exponent carries spans of about 2^16000; one that spans
// more still loses its smallest entries there.
#include "exponential_scaled.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "exponential_steps.hpp"

namespace omnar_ops::exponential {

namespace {

// Where the power's largest entry is kept before a squaring (log2), and the smallest non-zero
// operand whose products the precision still computes exactly (log2).
template <class Real>
struct Reach;

template <>
struct Reach<double> {
    static constexpr std::int64_t top = 500;
    static constexpr std::int64_t floor = -511;
};

template <>
struct Reach<long double> {
    static_assert(std::numeric_limits<long double>::max_exponent >= 16384,
                  "the widest exponential needs long double's 15-bit exponent");
    static constexpr std::int64_t top = 8000;
    static constexpr std::int64_t floor = std::numeric_limits<std::int64_t>::min();  // the last
};

constexpr std::int64_t EXPONENT_REACH = 40000;    // 2^±40000 takes any long double out of range
constexpr std::int64_t EXPONENT_CAP = 1LL << 40;  // a power past 2^(2^40) rounds to ±infinity

// x·2^e, exact unless it leaves Real's range; e far beyond that range gives ±0 or ±infinity.
template <class Real>
Real times_power_of_two(Real x, std::int64_t e) {
    return std::ldexp(x, static_cast<int>(std::clamp(e, -EXPONENT_REACH, EXPONENT_REACH)));
}

// A power (F or G) = 2^exponent·m.
template <class Real>
struct ScaledPower {
    SquareMatrix<Real> m;
    std::int64_t exponent = 0;
};

// Brings m's largest entry down to 2^top if it lies beyond, and back to the power itself
// (exponent 0) once the power fits under 2^top again. False when a non-zero entry would land
// below the floor.
template <class Real>
bool rescale(ScaledPower<Real>& p) {
    Real largest = 0, smallest = std::numeric_limits<Real>::infinity();
    for (Real x : p.m.values) {
        const Real magnitude = std::abs(x);
        largest = std::max(largest, magnitude);
        if (magnitude != 0) smallest = std::min(smallest, magnitude);
    }
    if (largest == 0) {
        p.exponent = 0;
        return true;
    }
    const std::int64_t top = std::ilogb(largest) + p.exponent;  // log2 of the power's largest
    const std::int64_t exponent = std::max<std::int64_t>(0, top - Reach<Real>::top);
    const std::int64_t shift = p.exponent - exponent;
    if (std::ilogb(smallest) + shift < Reach<Real>::floor) return false;
    if (shift != 0)
        for (Real& x : p.m.values) x = times_power_of_two(x, shift);
    p.exponent = exponent;
    return true;
}

// One squaring: F ← F², or G ← 2G + G² in the G form. False when it cannot run exactly.
template <class Real>
bool square(ScaledPower<Real>& p, bool g_form) {
    if (!rescale(p) || (g_form && 1 - p.exponent < Reach<Real>::floor)) return false;
    auto squared = product(p.m, p.m);
    if (g_form)
        for (std::size_t i = 0; i < squared.values.size(); ++i)
            squared.values[i] += times_power_of_two(p.m.values[i], 1 - p.exponent);
    p.m = std::move(squared);
    p.exponent = std::min(2 * p.exponent, EXPONENT_CAP);
    return true;
}

// G → F = I + G = 2^e·(m + 2^−e·I).
template <class Real>
bool add_identity(ScaledPower<Real>& p) {
    if (-p.exponent < Reach<Real>::floor) return false;
    for (std::size_t i = 0; i < p.m.n; ++i)
        p.m.row(i)[i] += times_power_of_two(static_cast<Real>(1), -p.exponent);
    return true;
}

template <class Real>
std::optional<std::vector<float>> exponential_in(std::span<const float> a, std::size_t n,
                                                 std::uint32_t s) {
    ScaledPower<Real> power{pade_minus_identity(halved<Real>(a, n, s)), 0};
    std::uint32_t k = 0;
    for (; k + DIRECT_SQUARINGS < s; ++k)
        if (!square(power, true)) return std::nullopt;
    if (!add_identity(power)) return std::nullopt;
    for (; k < s; ++k)
        if (!square(power, false)) return std::nullopt;

    std::vector<float> result(n * n);
    for (std::size_t i = 0; i < n * n; ++i)
        result[i] = rounded_to_float(times_power_of_two(power.m.values[i], power.exponent));
    return result;
}

}  // namespace

std::optional<std::vector<float>> scaled_exponential(std::span<const float> a, std::size_t n,
                                                     std::uint32_t s) {
    return exponential_in<double>(a, n, s);
}

std::vector<float> wide_exponential(std::span<const float> a, std::size_t n, std::uint32_t s) {
    return *exponential_in<long double>(a, n, s);
}

}  // namespace omnar_ops::exponential
