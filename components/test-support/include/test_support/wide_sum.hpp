// The oracle for sums of numbers that carry their own exponents (m·2^e, m 0 or of magnitude in
// [1, 2), the kernel's record vastro_simd_core::WideNumber), written from their stated arithmetic
// with the standard library alone: the largest term's exponent E first, then each term's mantissa
// product times 2^(its exponent − E) by std::ldexp, dropped more than 2^1022 down, added in order,
// and the sum brought back to the form by std::frexp. Exponents beyond ±limit are held at the top
// or become zero; a zero is +0 at the zero exponent.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "vastro_simd_core/kernels/wide_sums.hpp"

namespace test_support {

using WideNumber = vastro_simd_core::WideNumber;

// value·2^exponent in the form, or 0.
inline WideNumber wide_number(double value, double exponent, double limit) {
    if (value == 0.0) return {};
    int binary = 0;
    const double fraction = std::frexp(value, &binary);  // [0.5, 1)
    const double e = exponent + (binary - 1);
    if (e < -limit) return {};
    return {2 * fraction, std::min(e, limit)};
}

// start + sign·Σ a_k·b_k in order, at the scale of the largest term (the start one of them).
inline WideNumber wide_sum(WideNumber start, double sign, const std::vector<WideNumber>& a,
                           const std::vector<WideNumber>& b, double limit) {
    const auto nonzero = [](WideNumber x) { return x.mantissa != 0.0; };
    double scale = -INFINITY;
    if (nonzero(start)) scale = start.exponent;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (nonzero(a[k]) && nonzero(b[k])) scale = std::max(scale, a[k].exponent + b[k].exponent);
    if (scale == -INFINITY) return {};
    const auto scaled = [scale](double m, double e) {
        return e - scale < -1022 ? 0.0 : std::ldexp(m, static_cast<int>(e - scale));
    };
    double s = nonzero(start) ? scaled(start.mantissa, start.exponent) : 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (nonzero(a[k]) && nonzero(b[k]))
            s += sign * scaled(a[k].mantissa * b[k].mantissa, a[k].exponent + b[k].exponent);
    return wide_number(s, scale, limit);
}

}  // namespace test_support
