// The exponential's double matrix and its operations: the halving, the products and sums of the
// Padé step (exponential_steps.hpp) over the blocked kernels of exponential_kernels.hpp, the
// identity, the squaring in either form, the stop, and the rounding to float.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "exponential_kernels.hpp"
#include "exponential_steps.hpp"

namespace omnar_ops::exponential {

// A square matrix of doubles, row-major.
struct DoubleMatrix {
    std::size_t n = 0;
    std::vector<double> values;

    explicit DoubleMatrix(std::size_t order) : n(order), values(order * order, 0.0) {}
    double* row(std::size_t i) { return values.data() + i * n; }
};

// X = A / 2^s, exactly: the float entries of the row-major n × n `a` halved s times.
inline DoubleMatrix halved(std::span<const float> a, std::size_t n, std::uint32_t s) {
    DoubleMatrix x(n);
    for (std::size_t i = 0; i < n * n; ++i)
        x.values[i] = std::ldexp(static_cast<double>(a[i]), -static_cast<int>(s));
    return x;
}

inline DoubleMatrix product(const DoubleMatrix& p, const DoubleMatrix& q) {
    DoubleMatrix out(p.n);
    kernels::product(p.values, q.values, out.values, p.n);
    return out;
}

// c·I + Σ wₖ·Tₖ element by element, the terms added in order from 0, then c on the diagonal.
inline DoubleMatrix weighted_sum(double c, Terms<DoubleMatrix> terms) {
    const std::size_t n = terms.begin()->second->n;
    DoubleMatrix out(n);
    for (const auto& [weight, term] : terms)
        for (std::size_t i = 0; i < n * n; ++i) out.values[i] += weight * term->values[i];
    for (std::size_t i = 0; i < n; ++i) out.row(i)[i] += c;
    return out;
}

// even − odd into `even`, and odd doubled.
inline void subtract_and_double(DoubleMatrix& even, DoubleMatrix& odd) {
    for (std::size_t i = 0; i < even.values.size(); ++i) {
        even.values[i] -= odd.values[i];
        odd.values[i] *= 2;
    }
}

// d⁻¹·b by elimination without pivoting, for a diagonally dominant d.
inline DoubleMatrix solve_dominant(DoubleMatrix d, DoubleMatrix b) {
    kernels::factor_dominant(d.values, d.n);
    kernels::substitute(d.values, b.values, b.n);
    return b;
}

inline DoubleMatrix plus_identity(DoubleMatrix m) {
    for (std::size_t i = 0; i < m.n; ++i) m.row(i)[i] += 1.0;
    return m;
}

// The power after one squaring in `form`: 2G + G² for G = P − I, or P².
inline DoubleMatrix squared(const DoubleMatrix& power, Form form) {
    auto square = product(power, power);
    if (form == Form::minus_identity)
        for (std::size_t i = 0; i < square.values.size(); ++i)
            square.values[i] = 2.0 * power.values[i] + square.values[i];
    return square;
}

// A power of ∞-norm under this rounds to float zero everywhere, and so does every later one
// (‖P²‖ ≤ ‖P‖²).
inline constexpr double BELOW_FLOAT = 0x1p-150;

inline bool rounds_to_zero(const DoubleMatrix& power) {
    return infinity_norm<double>(power.values, power.n) < BELOW_FLOAT;
}

// Whether an entry's magnitude passes 2^exponent.
inline bool passes(const DoubleMatrix& m, int exponent) {
    const double bound = std::ldexp(1.0, exponent);
    return std::ranges::any_of(m.values, [bound](double x) { return std::abs(x) > bound; });
}

// 2^e·m rounded to float entry by entry.
inline std::vector<float> rounded(const DoubleMatrix& m, std::int64_t e = 0) {
    std::vector<float> result(m.values.size());
    std::ranges::transform(m.values, result.begin(),
                           [e](double x) { return rounded_to_float(x, e); });
    return result;
}

}  // namespace omnar_ops::exponential
