// The matrix exponential as it was while its squarings held entries at ±2^500, verbatim but for
// its namespace, a serial chunk loop and a flag telling whether a hold changed an entry; kept
// only to replay beside the current routine.
#include "previous_exponential.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops_previous {

namespace exponential_before_scale {

constexpr int PADE_DEGREE = 6;
constexpr std::uint32_t MAX_SCALING = 1024;        // exclusive
constexpr std::uint32_t DIRECT_SQUARINGS = 20;     // the last squarings, on F itself
constexpr double BEYOND_FLOAT = 0x1p500;           // where entries are held; rounds to infinity
constexpr double BELOW_FLOAT = 0x1p-150;           // a norm under this rounds to zero everywhere
constexpr double FLOAT_OVERFLOW = 0x1.ffffffp127;  // halfway from FLT_MAX to 2^128
constexpr std::size_t TILE_ROWS = 4;               // a product's register tile: its rows
constexpr std::size_t TILE_COLUMNS = 8;            // and its columns, one cache line of q
constexpr std::size_t SOLVE_COLUMNS = 16;          // columns per chunk of the substitutions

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

// Serial: every entry is summed in the same order on any number of threads.
template <class Body>
void run_chunks(std::size_t, std::size_t chunks, const Body& body) {
    for (std::size_t c = 0; c < chunks; ++c) body(c);
}

// The tile of p·q at rows i0.., columns j0.. (whole when Full, else rows × cols), held in
// registers over the whole sum; every entry is summed in index order from 0.
template <bool Full>
void product_tile(const Matrix64& p, const Matrix64& q, Matrix64& out, std::size_t i0,
                  std::size_t j0, std::size_t rows, std::size_t cols) {
    const std::size_t row_count = Full ? TILE_ROWS : rows;
    const std::size_t col_count = Full ? TILE_COLUMNS : cols;
    double sums[TILE_ROWS][TILE_COLUMNS] = {};
    for (std::size_t l = 0; l < p.n; ++l) {
        const double* q_row = q.row(l) + j0;
        for (std::size_t r = 0; r < row_count; ++r) {
            const double coefficient = p.row(i0 + r)[l];
            for (std::size_t c = 0; c < col_count; ++c) sums[r][c] += coefficient * q_row[c];
        }
    }
    for (std::size_t r = 0; r < row_count; ++r)
        std::copy_n(sums[r], col_count, out.row(i0 + r) + j0);
}

Matrix64 product(const Matrix64& p, const Matrix64& q) {
    const std::size_t n = p.n;
    Matrix64 out(n);
    run_chunks(n, (n + TILE_ROWS - 1) / TILE_ROWS, [&](std::size_t chunk) {
        const std::size_t i0 = chunk * TILE_ROWS, rows = std::min(TILE_ROWS, n - i0);
        for (std::size_t j0 = 0; j0 < n; j0 += TILE_COLUMNS) {
            const std::size_t cols = std::min(TILE_COLUMNS, n - j0);
            if (rows == TILE_ROWS && cols == TILE_COLUMNS)
                product_tile<true>(p, q, out, i0, j0, rows, cols);
            else
                product_tile<false>(p, q, out, i0, j0, rows, cols);
        }
    });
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

// d = LU in place (L unit lower, its multipliers below the diagonal), without pivoting: the
// Padé denominator of a matrix of norm ≤ 1/2 is within 0.29 of I in the ∞-norm, so every row
// is diagonally dominant and stays so through the elimination.
void factor_dominant(Matrix64& d) {
    for (std::size_t k = 0; k < d.n; ++k) {
        const double* __restrict pivot_row = d.row(k);
        for (std::size_t i = k + 1; i < d.n; ++i) {
            double* __restrict row = d.row(i);
            row[k] /= pivot_row[k];
            for (std::size_t j = k + 1; j < d.n; ++j) row[j] -= row[k] * pivot_row[j];
        }
    }
}

// Columns [lo, hi) of b ← U⁻¹·L⁻¹·b; the columns are independent of each other.
void substitute_columns(const Matrix64& lu, Matrix64& b, std::size_t lo, std::size_t hi) {
    const auto subtract = [&](std::size_t i, std::size_t k) {
        const double factor = lu.row(i)[k];
        double* __restrict target = b.row(i);
        const double* __restrict source = b.row(k);
        for (std::size_t j = lo; j < hi; ++j) target[j] -= factor * source[j];
    };
    for (std::size_t i = 0; i < b.n; ++i)
        for (std::size_t k = 0; k < i; ++k) subtract(i, k);
    for (std::size_t i = b.n; i-- > 0;) {
        for (std::size_t k = i + 1; k < b.n; ++k) subtract(i, k);
        for (std::size_t j = lo; j < hi; ++j) b.row(i)[j] /= lu.row(i)[i];
    }
}

Matrix64 solve_dominant(Matrix64 d, Matrix64 b) {
    factor_dominant(d);
    const std::size_t n = b.n;
    run_chunks(n, (n + SOLVE_COLUMNS - 1) / SOLVE_COLUMNS, [&](std::size_t chunk) {
        const std::size_t lo = chunk * SOLVE_COLUMNS;
        substitute_columns(d, b, lo, std::min(n, lo + SOLVE_COLUMNS));
    });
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

// Set when a hold changes an entry: the one change to the routine, so a replay knows which
// inputs the squarings never took past 2^500.
thread_local bool hold_bit = false;

// An entry held within ±BEYOND_FLOAT.
double held(double x) {
    const double h = std::clamp(x, -BEYOND_FLOAT, BEYOND_FLOAT);
    if (h != x) hold_bit = true;
    return h;
}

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

}  // namespace exponential_before_scale

omnar::Result<HeldExponential> matexp(const omnar::ArrayView& a) {
    using namespace exponential_before_scale;
    using omnar_ops::matrix_from_vec;
    using omnar_ops::square_working_copy;
    hold_bit = false;
    auto copy = TRY(square_working_copy(a, "matrix exponential requires finite entries"));
    const std::size_t n = copy.n;
    if (n == 0)
        return HeldExponential{matrix_from_vec(0, 0, {}, "empty shape matches empty vec"), false};
    const auto s = TRY(scaling_exponent(infinity_norm(copy.values, n)));

    Matrix64 x(n);
    for (std::size_t i = 0; i < n * n; ++i)
        x.values[i] = std::ldexp(static_cast<double>(copy.values[i]), -static_cast<int>(s));
    const auto f = square_back(pade_minus_identity(x), s);
    for (std::size_t i = 0; i < n * n; ++i) copy.values[i] = to_float(f.values[i]);
    return HeldExponential{
        matrix_from_vec(n, n, std::move(copy.values), "exponential storage matches shape"),
        hold_bit};
}

}  // namespace omnar_ops_previous
