// Scaling and squaring with the (6, 6) Padé approximant, carried out in double and rounded to
// float once at the end.
//
// Float arithmetic loses what matters once the scaling count s passes about 24: I + A/2^s rounds
// to I and the small eigenvalues vanish. Double keeps 29 more bits, and two forms of the power
// F = e^(A/2^k) keep the rest:
// - while more than 20 squarings remain, they run on G = F − I, as (I + G)² = I + (2G + G²), so
//   a tiny eigenvalue of A/2^k keeps its relative precision instead of being rounded against 1;
// - the last 20 run on F itself, so entries that decay keep their relative precision; 20
//   squarings raise an eigenvalue near 1 and its rounding to the power 2^20, a relative error
//   of about 1e-10, far under float's 6e-8.
//   Once ‖F‖ < 2^-150 every later power rounds to float zero, and the squarings stop.
// Entries beyond 2^500 are held there: far past float's range, and n·(2^500)² stays finite, so
// no product meets an infinity and no NaN comes out of finite input.
#include "omnar_ops/exponential.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "exponential_kernels.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::exponential {

namespace {

constexpr int PADE_DEGREE = 6;
constexpr std::uint32_t MAX_SCALING = 1024;        // exclusive
constexpr std::uint32_t DIRECT_SQUARINGS = 20;     // the last squarings, on F itself
constexpr double BEYOND_FLOAT = 0x1p500;           // where entries are held; rounds to infinity
constexpr double BELOW_FLOAT = 0x1p-150;           // a norm under this rounds to zero everywhere
constexpr double FLOAT_OVERFLOW = 0x1.ffffffp127;  // halfway from FLT_MAX to 2^128

// A square double matrix, row-major.
struct Matrix64 {
    std::size_t n = 0;
    std::vector<double> values;

    explicit Matrix64(std::size_t order) : n(order), values(order * order, 0.0) {}
    double* row(std::size_t i) { return values.data() + i * n; }
    const double* row(std::size_t i) const { return values.data() + i * n; }
};

// The ∞-norm of a row-major float matrix: the largest row sum of magnitudes, each summed in
// column order in float. A NaN row sum never replaces the maximum.
float infinity_norm(std::span<const float> a, std::size_t n) {
    float norm = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        float row_sum = 0.0f;
        for (std::size_t j = 0; j < n; ++j) row_sum += std::abs(a[i * n + j]);
        if (row_sum > norm) norm = row_sum;
    }
    return norm;
}

double infinity_norm(const Matrix64& a) {
    double norm = 0.0;
    for (std::size_t i = 0; i < a.n; ++i) {
        double row_sum = 0.0;
        for (std::size_t j = 0; j < a.n; ++j) row_sum += std::abs(a.row(i)[j]);
        norm = std::max(norm, row_sum);
    }
    return norm;
}

// c₀ .. c₆ of the diagonal (6, 6) Padé approximant of e^x.
std::array<double, PADE_DEGREE + 1> pade_coefficients() {
    std::array<double, PADE_DEGREE + 1> c{};
    c[0] = 1.0;
    for (int k = 1; k <= PADE_DEGREE; ++k) {
        const double numerator = c[k - 1] * ((PADE_DEGREE - k) + 1);
        const double denominator = static_cast<double>(k * ((2 * PADE_DEGREE - k) + 1));
        c[k] = numerator / denominator;
    }
    return c;
}

// p·q, by the float64 kernels.
Matrix64 product(const Matrix64& p, const Matrix64& q) {
    Matrix64 out(p.n);
    kernels::product(p.values, q.values, out.values, p.n);
    return out;
}

// c·I + Σ wₖ·Tₖ element by element.
Matrix64 weighted_sum(double c, std::initializer_list<std::pair<double, const Matrix64*>> terms) {
    const std::size_t n = terms.begin()->second->n;
    Matrix64 out(n);
    for (const auto& [weight, term] : terms)
        for (std::size_t i = 0; i < n * n; ++i) out.values[i] += weight * term->values[i];
    for (std::size_t i = 0; i < n; ++i) out.row(i)[i] += c;
    return out;
}

// d⁻¹·b by elimination without pivoting: the Padé denominator of a matrix of norm ≤ 1/2 is
// within 0.29 of I in the ∞-norm, so every row is diagonally dominant and stays so through the
// elimination.
Matrix64 solve_dominant(Matrix64 d, Matrix64 b) {
    kernels::factor_dominant(d.values, d.n);
    kernels::substitute(d.values, b.values, b.n);
    return b;
}

// r(X) − I for the (6, 6) Padé approximant r = D⁻¹N, with N = E + W, D = E − W, E even and
// W = X·O odd in X: r − I = D⁻¹(N − D) = 2·D⁻¹W, so a small X gives a G of full relative
// precision.
Matrix64 pade_minus_identity(const Matrix64& x) {
    const auto c = pade_coefficients();
    const auto x2 = product(x, x);
    const auto x4 = product(x2, x2);
    const auto x6 = product(x2, x4);
    const auto even = weighted_sum(c[0], {{c[2], &x2}, {c[4], &x4}, {c[6], &x6}});
    const auto odd = weighted_sum(c[1], {{c[3], &x2}, {c[5], &x4}});
    auto w = product(x, odd);
    auto denominator = even;
    for (std::size_t i = 0; i < x.n * x.n; ++i) {
        denominator.values[i] -= w.values[i];
        w.values[i] *= 2.0;
    }
    return solve_dominant(std::move(denominator), std::move(w));
}

// An entry held within ±BEYOND_FLOAT.
double held(double x) { return std::clamp(x, -BEYOND_FLOAT, BEYOND_FLOAT); }

// The s squarings of I + G, in the two forms the file's top comment describes; returns F.
Matrix64 square_back(Matrix64 g, std::uint32_t s) {
    std::uint32_t k = 0;
    for (; k + DIRECT_SQUARINGS < s; ++k) {
        const auto square = product(g, g);
        for (std::size_t i = 0; i < g.n * g.n; ++i)
            g.values[i] = held(2.0 * g.values[i] + square.values[i]);
    }
    for (std::size_t i = 0; i < g.n; ++i) g.row(i)[i] += 1.0;
    for (; k < s && infinity_norm(g) >= BELOW_FLOAT; ++k) {
        g = product(g, g);
        std::ranges::transform(g.values, g.values.begin(), held);
    }
    return g;
}

// Round to nearest, with everything from halfway past FLT_MAX on to infinity (a plain cast of
// a double beyond float's range is undefined).
float to_float(double x) {
    if (std::abs(x) >= FLOAT_OVERFLOW) return x > 0.0 ? INFINITY : -INFINITY;
    return static_cast<float>(x);
}

}  // namespace

omnar::Result<std::uint32_t> scaling_exponent(float norm) {
    std::uint32_t s = 0;
    while (norm > 0.5f) {
        if (s + 1 == MAX_SCALING)
            return omnar::storage_error("matrix exponential scaling exponent overflow");
        norm = norm * 0.5f;
        ++s;
    }
    return s;
}

omnar::Result<omnar::Array<2>> matexp(const omnar::ArrayView& a) {
    auto copy = TRY(square_working_copy(a, "matrix exponential requires finite entries"));
    const std::size_t n = copy.n;
    if (n == 0) return matrix_from_vec(0, 0, {}, "empty shape matches empty vec");
    const auto s = TRY(scaling_exponent(infinity_norm(copy.values, n)));

    Matrix64 x(n);
    for (std::size_t i = 0; i < n * n; ++i)
        x.values[i] = std::ldexp(static_cast<double>(copy.values[i]), -static_cast<int>(s));
    const auto f = square_back(pade_minus_identity(x), s);
    for (std::size_t i = 0; i < n * n; ++i) copy.values[i] = to_float(f.values[i]);
    return matrix_from_vec(n, n, std::move(copy.values), "exponential storage matches shape");
}

}  // namespace omnar_ops::exponential
