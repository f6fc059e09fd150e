// The steps of the exponential that its carriers share, written once: the norm the scaling count
// comes from, the (6, 6) Padé step over any matrix kind (double here, wide in
// exponential_wide.cpp), the order of the squarings, and the one rounding to float.
#pragma once

#include <algorithm>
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

// A square matrix of doubles, row-major.
struct SquareMatrix {
    std::size_t n = 0;
    std::vector<double> values;

    explicit SquareMatrix(std::size_t order) : n(order), values(order * order, 0.0) {}
    double* row(std::size_t i) { return values.data() + i * n; }
    const double* row(std::size_t i) const { return values.data() + i * n; }
};

// The ∞-norm of a row-major float matrix, which the scaling count comes from: the largest row sum
// of magnitudes, each summed in column order in float. A NaN row sum never replaces the maximum.
inline float infinity_norm(std::span<const float> a, std::size_t n) {
    float norm = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        float row_sum = 0.0f;
        for (std::size_t j = 0; j < n; ++j) row_sum += std::abs(a[i * n + j]);
        if (row_sum > norm) norm = row_sum;
    }
    return norm;
}

// The same in double, for the power's stop.
inline double infinity_norm(const SquareMatrix& a) {
    double norm = 0.0;
    for (std::size_t i = 0; i < a.n; ++i) {
        double row_sum = 0.0;
        for (std::size_t j = 0; j < a.n; ++j) row_sum += std::abs(a.row(i)[j]);
        norm = std::max(norm, row_sum);
    }
    return norm;
}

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

// X = A / 2^s, exactly: the float entries of the row-major n × n `a` halved s times.
inline SquareMatrix halved(std::span<const float> a, std::size_t n, std::uint32_t s) {
    SquareMatrix x(n);
    for (std::size_t i = 0; i < n * n; ++i)
        x.values[i] = std::ldexp(static_cast<double>(a[i]), -static_cast<int>(s));
    return x;
}

inline SquareMatrix product(const SquareMatrix& p, const SquareMatrix& q) {
    SquareMatrix out(p.n);
    kernels::product(p.values, q.values, out.values, p.n);
    return out;
}

// c·I + Σ wₖ·Tₖ element by element, the terms added in order from 0. Declared for every matrix
// kind, since a braced list of terms names no kind for the call to be looked up by.
template <class Matrix>
Matrix weighted_sum(double c, std::initializer_list<std::pair<double, const Matrix*>> terms);

template <>
inline SquareMatrix weighted_sum<SquareMatrix>(
    double c, std::initializer_list<std::pair<double, const SquareMatrix*>> terms) {
    const std::size_t n = terms.begin()->second->n;
    SquareMatrix out(n);
    for (const auto& [weight, term] : terms)
        for (std::size_t i = 0; i < n * n; ++i) out.values[i] += weight * term->values[i];
    for (std::size_t i = 0; i < n; ++i) out.row(i)[i] += c;
    return out;
}

// even − odd into `even`, and odd doubled.
inline void subtract_and_double(SquareMatrix& even, SquareMatrix& odd) {
    for (std::size_t i = 0; i < even.values.size(); ++i) {
        even.values[i] -= odd.values[i];
        odd.values[i] *= 2;
    }
}

// d⁻¹·b by elimination without pivoting: the Padé denominator of a matrix of norm ≤ 1/2 is
// within 0.29 of I in the ∞-norm, so every row is diagonally dominant and stays so through the
// elimination.
inline SquareMatrix solve_dominant(SquareMatrix d, SquareMatrix b) {
    kernels::factor_dominant(d.values, d.n);
    kernels::substitute(d.values, b.values, b.n);
    return b;
}

// r(X) − I for the (6, 6) Padé approximant r = D⁻¹N, with N = E + W, D = E − W, E even and
// W = X·O odd in X: r − I = D⁻¹(N − D) = 2·D⁻¹W, so a small X gives a G of full relative
// precision. Matrix is any kind with the operations above.
template <class Matrix>
Matrix pade_minus_identity(const Matrix& x) {
    const auto c = pade_coefficients();
    const auto x2 = product(x, x);
    const auto x4 = product(x2, x2);
    const auto x6 = product(x2, x4);
    auto even = weighted_sum<Matrix>(c[0], {{c[2], &x2}, {c[4], &x4}, {c[6], &x6}});
    const auto odd = weighted_sum<Matrix>(c[1], {{c[3], &x2}, {c[5], &x4}});
    auto w = product(x, odd);
    subtract_and_double(even, w);
    return solve_dominant(std::move(even), std::move(w));
}

// The two forms of the power F = e^(A/2^k) the squarings run on: G = F − I, squared as 2G + G²,
// and F itself.
enum class Form { G, F };
// What a squaring asks of the run: go on, stop with the power as it is, or leave the carrier.
enum class Step { Next, Stop, HandOver };

// The s squarings of I + G in order, from squaring `first` on: in the G form while more than
// DIRECT_SQUARINGS remain, then, once to_f() has added the identity, in the F form. square(form)
// runs one and answers with the next step; the run ends at the first Stop or HandOver, which it
// returns. A power taken before squaring k is in the form squaring k runs on, so a run that starts
// there later goes on where the first left off.
template <class Square, class ToF>
Step square_back(std::uint32_t s, Square square, ToF to_f, std::uint32_t first = 0) {
    const std::uint32_t g_squarings = s > DIRECT_SQUARINGS ? s - DIRECT_SQUARINGS : 0;
    for (std::uint32_t k = first; k < g_squarings; ++k)
        if (const Step step = square(Form::G); step != Step::Next) return step;
    if (first <= g_squarings) to_f();
    for (std::uint32_t k = std::max(first, g_squarings); k < s; ++k)
        if (const Step step = square(Form::F); step != Step::Next) return step;
    return Step::Next;
}

// Round to nearest, with everything from halfway past FLT_MAX on to infinity (a plain cast of a
// value beyond float's range is undefined).
inline float rounded_to_float(double x) {
    constexpr double halfway_past_float = 0x1.ffffffp127;
    if (std::abs(x) >= halfway_past_float) return x > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(x);
}

// m·2^e rounded to float, for any e.
inline float rounded_to_float(double m, std::int64_t e) {
    constexpr std::int64_t beyond_double = 4096;  // 2^±4096 takes any double out of range
    return rounded_to_float(
        std::ldexp(m, static_cast<int>(std::clamp(e, -beyond_double, beyond_double))));
}

}  // namespace omnar_ops::exponential
