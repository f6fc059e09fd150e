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
// No product meets an infinity, so no NaN comes out of finite input: no entry beyond 2^500
// enters an unscaled squaring (n·(2^500)² stays finite), and a scaled one keeps its square under
// 2^1000. Until an entry passes 2^500 the powers are kept as they are. From then on the power is
// carried as 2^e·M, shifted by a power of two (exactly) before each squaring as high as the
// bound Σₖ max|column k|·max|row k| on its square's entries allows: a non-normal power can pass
// 2^500 and come back down (a huge entry times a tiny one), and the square keeps every entry
// down to 2^-2022 of that bound. The G form's identity enters as 2^-e, and 2^e is applied once,
// before the one rounding to float: exact wherever the result reaches 2^-1022, and everything
// below rounds to float ±0.
// Beside the scaled power runs the absolute one, entries held at ±2^500: where M sinks below
// double's normal range and the absolute entry is as small, the absolute entry is taken, so an
// entry beside a block that overflows keeps its value. A power whose entries span more than
// double's range (a hump past about 2^2000) still loses its smallest entries.
#include "omnar_ops/exponential.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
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
constexpr double BEYOND_FLOAT = 0x1p500;           // the largest entry a squaring may start from
constexpr int PRODUCT_TOP = 1000;                  // log2 of the bound on a scaled square
constexpr std::int64_t EXPONENT_REACH = 4200;      // 2^±4200 takes any double out of range
constexpr std::int64_t EXPONENT_CAP = 1LL << 40;   // far past any power that can come back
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

// x·2^e, exact unless it leaves double's range; e far beyond that range gives ±0 or ±infinity.
double times_power_of_two(double x, std::int64_t e) {
    return std::ldexp(x, static_cast<int>(std::clamp(e, -EXPONENT_REACH, EXPONENT_REACH)));
}

// A power (F or G) = 2^exponent·m. Until an entry first passes 2^500 the exponent is 0 and
// nothing else is kept; from then on `absolute` runs beside it in the absolute form held at
// ±2^500.
struct ScaledPower {
    Matrix64 m;
    std::int64_t exponent = 0;
    std::optional<Matrix64> absolute;
};

// The shift s that puts 2^-s·m as high as the next squaring allows: no entry of its square (plus
// 2^(1−e)·2^-s·m in the G form) beyond 2^1000, bounded through Σₖ max|column k|·max|row k|; and
// no entry of 2^-s·m beyond 2^1001.
std::int64_t product_bound_shift(const Matrix64& m, std::int64_t exponent, bool g_form) {
    std::vector<double> column_max(m.n, 0.0), row_max(m.n, 0.0);
    for (std::size_t i = 0; i < m.n; ++i)
        for (std::size_t j = 0; j < m.n; ++j) {
            const double x = std::abs(m.row(i)[j]);
            row_max[i] = std::max(row_max[i], x);
            column_max[j] = std::max(column_max[j], x);
        }
    const double largest = *std::ranges::max_element(column_max);
    if (largest == 0.0) return 0;
    const int top = std::ilogb(largest);  // the bound is summed in units of 2^(2·top)
    double bound = 0.0;
    for (std::size_t k = 0; k < m.n; ++k)
        bound += std::ldexp(column_max[k], -top) * std::ldexp(row_max[k], -top);
    if (g_form) bound += times_power_of_two(std::ldexp(largest, -top), 1 - exponent - top);
    const std::int64_t highest = top - PRODUCT_TOP;
    if (bound == 0.0) return highest;  // the square vanishes
    // An infinite bound (a G-form term beyond double) asks for the largest shift.
    const double wanted = std::min(std::ceil((2 * top + std::log2(bound) - PRODUCT_TOP) / 2),
                                   static_cast<double>(4 * EXPONENT_REACH));
    return std::max(static_cast<std::int64_t>(wanted), highest);
}

// One squaring of 2^exponent·m in place, the exponent left to the caller: m² for F, and
// 2^(1−e)·m + m² for G, since 2G + G² = 2^2e·(2^(1−e)·m + m²).
void square_power(Matrix64& m, std::int64_t exponent, bool g_form) {
    auto square = product(m, m);
    if (g_form)
        for (std::size_t i = 0; i < m.n * m.n; ++i)
            square.values[i] = times_power_of_two(m.values[i], 1 - exponent) + square.values[i];
    m = std::move(square);
}

// One squaring of the power: shifted first once scaled, with the absolute form beside it, which
// starts as a copy held at ±2^500 when an entry first passes 2^500.
void square_scaled(ScaledPower& p, bool g_form) {
    if (p.absolute) {
        const std::int64_t shift = product_bound_shift(p.m, p.exponent, g_form);
        if (shift != 0)
            for (double& x : p.m.values) x = times_power_of_two(x, -shift);
        p.exponent += shift;
        square_power(*p.absolute, 0, g_form);
        std::ranges::transform(p.absolute->values, p.absolute->values.begin(), held);
    }
    square_power(p.m, p.exponent, g_form);
    p.exponent = std::clamp(2 * p.exponent, -EXPONENT_CAP, EXPONENT_CAP);
    const auto beyond = [](double x) { return std::abs(x) > BEYOND_FLOAT; };
    if (!p.absolute && std::ranges::any_of(p.m.values, beyond)) {
        p.absolute = p.m;
        std::ranges::transform(p.absolute->values, p.absolute->values.begin(), held);
    }
}

// The s squarings of I + G, in the two forms the file's top comment describes; returns F.
ScaledPower square_back(Matrix64 g, std::uint32_t s) {
    ScaledPower p{std::move(g), 0, std::nullopt};
    const std::size_t n = p.m.n;
    std::uint32_t k = 0;
    for (; k + DIRECT_SQUARINGS < s; ++k) square_scaled(p, true);
    if (p.exponent < -PRODUCT_TOP) {  // keeps the identity, 2^-e, under 2^1000
        for (double& x : p.m.values) x = times_power_of_two(x, p.exponent + PRODUCT_TOP);
        p.exponent = -PRODUCT_TOP;
    }
    for (std::size_t i = 0; i < n; ++i) {
        p.m.row(i)[i] += times_power_of_two(1.0, -p.exponent);
        if (p.absolute) p.absolute->row(i)[i] += 1.0;
    }
    for (; k < s && times_power_of_two(infinity_norm(p.m), p.exponent) >= BELOW_FLOAT; ++k)
        square_scaled(p, false);
    return p;
}

// F's entry i as a double: 2^e·m, or, where m has sunk below double's normal range and the
// absolute form's entry lies below that floor too, the absolute form's entry (an entry beside a
// block that overflows keeps its value; either choice is under 2^-1022 of the scale).
double entry_of(const ScaledPower& f, std::size_t i) {
    const double x = f.m.values[i];
    if (f.absolute && std::abs(x) < DBL_MIN &&
        std::abs(f.absolute->values[i]) < times_power_of_two(DBL_MIN, f.exponent))
        return f.absolute->values[i];
    return times_power_of_two(x, f.exponent);
}

// Round to nearest, with everything from halfway past FLT_MAX on to infinity (a plain cast of
// a double beyond float's range is undefined). Below 2^-1022 the double may already be rounded,
// but everything there rounds to float ±0 either way.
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
    for (std::size_t i = 0; i < n * n; ++i) copy.values[i] = to_float(entry_of(f, i));
    return matrix_from_vec(n, n, std::move(copy.values), "exponential storage matches shape");
}

}  // namespace omnar_ops::exponential
