// The steps of the exponential that both working precisions share, written once over the
// precision: the square matrix record, the (6, 6) Padé step and the one rounding to float.
// Double serves every ordinary matrix (exponential.cpp), long double the powers that leave
// double's range (exponential_wide.cpp).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "exponential_kernels.hpp"

namespace omnar_ops::exponential {

inline constexpr int PADE_DEGREE = 6;
// The last squarings run on F itself, the ones before on G = F − I (exponential.cpp says why).
inline constexpr std::uint32_t DIRECT_SQUARINGS = 20;

// A square matrix, row-major.
template <class Real>
struct SquareMatrix {
    std::size_t n = 0;
    std::vector<Real> values;

    explicit SquareMatrix(std::size_t order) : n(order), values(order * order, Real(0)) {}
    Real* row(std::size_t i) { return values.data() + i * n; }
    const Real* row(std::size_t i) const { return values.data() + i * n; }
};

// c₀ .. c₆ of the diagonal (6, 6) Padé approximant of e^x.
template <class Real>
std::array<Real, PADE_DEGREE + 1> pade_coefficients() {
    std::array<Real, PADE_DEGREE + 1> c{};
    c[0] = 1;
    for (int k = 1; k <= PADE_DEGREE; ++k) {
        const Real numerator = c[k - 1] * ((PADE_DEGREE - k) + 1);
        const Real denominator = static_cast<Real>(k * ((2 * PADE_DEGREE - k) + 1));
        c[k] = numerator / denominator;
    }
    return c;
}

// X = A / 2^s in Real, exactly: the float entries of the row-major n × n `a` halved s times.
template <class Real>
SquareMatrix<Real> halved(std::span<const float> a, std::size_t n, std::uint32_t s) {
    SquareMatrix<Real> x(n);
    for (std::size_t i = 0; i < n * n; ++i)
        x.values[i] = std::ldexp(static_cast<Real>(a[i]), -static_cast<int>(s));
    return x;
}

template <class Real>
SquareMatrix<Real> product(const SquareMatrix<Real>& p, const SquareMatrix<Real>& q) {
    SquareMatrix<Real> out(p.n);
    kernels::product(p.values, q.values, out.values, p.n);
    return out;
}

// c·I + Σ wₖ·Tₖ element by element.
template <class Real>
SquareMatrix<Real> weighted_sum(
    Real c, std::initializer_list<std::pair<Real, const SquareMatrix<Real>*>> terms) {
    const std::size_t n = terms.begin()->second->n;
    SquareMatrix<Real> out(n);
    for (const auto& [weight, term] : terms)
        for (std::size_t i = 0; i < n * n; ++i) out.values[i] += weight * term->values[i];
    for (std::size_t i = 0; i < n; ++i) out.row(i)[i] += c;
    return out;
}

// d⁻¹·b by elimination without pivoting: the Padé denominator of a matrix of norm ≤ 1/2 is
// within 0.29 of I in the ∞-norm, so every row is diagonally dominant and stays so through the
// elimination.
template <class Real>
SquareMatrix<Real> solve_dominant(SquareMatrix<Real> d, SquareMatrix<Real> b) {
    kernels::factor_dominant(d.values, d.n);
    kernels::substitute(d.values, b.values, b.n);
    return b;
}

// r(X) − I for the (6, 6) Padé approximant r = D⁻¹N, with N = E + W, D = E − W, E even and
// W = X·O odd in X: r − I = D⁻¹(N − D) = 2·D⁻¹W, so a small X gives a G of full relative
// precision.
template <class Real>
SquareMatrix<Real> pade_minus_identity(const SquareMatrix<Real>& x) {
    const auto c = pade_coefficients<Real>();
    const auto x2 = product(x, x);
    const auto x4 = product(x2, x2);
    const auto x6 = product(x2, x4);
    const auto even = weighted_sum(c[0], {{c[2], &x2}, {c[4], &x4}, {c[6], &x6}});
    const auto odd = weighted_sum(c[1], {{c[3], &x2}, {c[5], &x4}});
    auto w = product(x, odd);
    auto denominator = even;
    for (std::size_t i = 0; i < x.n * x.n; ++i) {
        denominator.values[i] -= w.values[i];
        w.values[i] *= 2;
    }
    return solve_dominant(std::move(denominator), std::move(w));
}

// Round to nearest, with everything from halfway past FLT_MAX on to infinity (a plain cast of a
// value beyond float's range is undefined).
template <class Real>
float rounded_to_float(Real x) {
    constexpr Real halfway_past_float = 0x1.ffffffp127;
    if (std::abs(x) >= halfway_past_float) return x > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(x);
}

}  // namespace omnar_ops::exponential
