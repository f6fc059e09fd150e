// Frozen copy (see previous_exponential.hpp): the exponential's routines and the whole
// exponential as they were, under their own namespace. The routines take spans where they took
// the routine's matrix record; their arithmetic is unchanged.
#include "previous_exponential.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "executor_chunks.hpp"
#include "omnar_ops/exponential.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops_previous::exponential {

namespace {

// Computes a matrix exponential in double precision by scaling and squaring, narrowing to float
// only at the end. matexp divides its input by 2^s, takes a Padé quotient less the identity, then
// squares s times to undo the division. Multiplication, elimination and substitution go through
// the Kernels pointers, so a caller can swap them while the surrounding arithmetic stays the same.
// The functions exported here fill those pointers in matexp_tracking_holds, which also reports a
// thread-local flag set during the squarings.
constexpr int PADE_DEGREE = 6;
constexpr std::uint32_t DIRECT_SQUARINGS = 20;
// Two entries held at 2^500 multiply to 2^1000, so a row-by-column sum stays finite in double for
// any order below 2^24 and no infinity minus infinity can arise.
constexpr double BEYOND_FLOAT = 0x1p500;
// Half the smallest float subnormal, 2^-149: anything smaller in magnitude narrows to zero.
constexpr double BELOW_FLOAT = 0x1p-150;
// Midway between the largest float, 0x1.fffffep127, and 2^128. Smaller magnitudes round to a
// finite float; the midpoint itself rounds to infinity.
constexpr double FLOAT_OVERFLOW = 0x1.ffffffp127;
constexpr std::size_t SERIAL_ORDER = 64;
constexpr std::size_t TILE_ROWS = 4;
constexpr std::size_t TILE_COLUMNS = 8;
constexpr std::size_t SOLVE_COLUMNS = 16;

// Square, row-major and zero-filled on construction; weighted_sum accumulates onto those zeros.
struct Matrix64 {
    std::size_t n = 0;
    std::vector<double> values;

    explicit Matrix64(std::size_t order) : n(order), values(order * order, 0.0) {}
    double* row(std::size_t i) { return values.data() + i * n; }
    const double* row(std::size_t i) const { return values.data() + i * n; }
};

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

// Each coefficient follows from the last as c[k] = c[k-1]·(7-k) / (k·(13-k)): c[1] = 6/12 = 0.5,
// then c[2] = 0.5·5/22 ≈ 0.1136.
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

template <class Body>
void run_chunks(std::size_t n, std::size_t chunks, const Body& body) {
    omnar_ops::detail::run_chunks(omnar_ops::detail::Split::ranges, n >= SERIAL_ORDER, chunks,
                                  body);
}

template <bool Full>
void product_tile(const double* p, const double* q, double* out, std::size_t n, std::size_t i0,
                  std::size_t j0, std::size_t rows, std::size_t cols) {
    const std::size_t row_count = Full ? TILE_ROWS : rows;
    const std::size_t col_count = Full ? TILE_COLUMNS : cols;
    double sums[TILE_ROWS][TILE_COLUMNS] = {};
    for (std::size_t l = 0; l < n; ++l) {
        const double* q_row = q + l * n + j0;
        for (std::size_t r = 0; r < row_count; ++r) {
            const double coefficient = p[(i0 + r) * n + l];
            for (std::size_t c = 0; c < col_count; ++c) sums[r][c] += coefficient * q_row[c];
        }
    }
    for (std::size_t r = 0; r < row_count; ++r)
        std::copy_n(sums[r], col_count, out + (i0 + r) * n + j0);
}

// Solves for columns lo to hi of b only, reading nothing from other columns, so chunks can run at
// once on the same b.
void substitute_columns(const double* lu, double* b, std::size_t n, std::size_t lo,
                        std::size_t hi) {
    const auto subtract = [&](std::size_t i, std::size_t k) {
        const double factor = lu[i * n + k];
        double* __restrict target = b + i * n;
        const double* __restrict source = b + k * n;
        for (std::size_t j = lo; j < hi; ++j) target[j] -= factor * source[j];
    };
    // Forward pass: L has an implied unit diagonal, hence no division. Row i needs rows 0 to i-1
    // already solved.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < i; ++k) subtract(i, k);
    // Backward pass with U. The unsigned index is tested before it is decremented, so the loop
    // ends after row 0 without wrapping.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t k = i + 1; k < n; ++k) subtract(i, k);
        for (std::size_t j = lo; j < hi; ++j) b[i * n + j] /= lu[i * n + i];
    }
}

Matrix64 weighted_sum(double c, std::initializer_list<std::pair<double, const Matrix64*>> terms) {
    const std::size_t n = terms.begin()->second->n;
    Matrix64 out(n);
    for (const auto& [weight, term] : terms)
        for (std::size_t i = 0; i < n * n; ++i) out.values[i] += weight * term->values[i];
    for (std::size_t i = 0; i < n; ++i) out.row(i)[i] += c;
    return out;
}

// Holds only ever set this; matexp_tracking_holds clears it before a run.
thread_local bool hold_changed_an_entry = false;

// The routines of the whole exponential below, as its matrix-record calls.
struct Routines {
    const Kernels& kernels;

    Matrix64 product(const Matrix64& p, const Matrix64& q) const {
        Matrix64 out(p.n);
        kernels.product(p.values, q.values, out.values, p.n);
        return out;
    }

    // Both arguments are taken by value because the factors overwrite d and the solution
    // overwrites b.
    Matrix64 solve_dominant(Matrix64 d, Matrix64 b) const {
        kernels.factor_dominant(d.values, d.n);
        kernels.substitute(d.values, b.values, b.n);
        return b;
    }

    // With W = x·odd and E = even, the approximant is (E + W)/(E - W), so less the identity it is
    // 2W/(E - W). Solving for that directly keeps entries that adding 1 would round away, such as
    // 2^-60.
    Matrix64 pade_minus_identity(const Matrix64& x) const {
        const auto c = pade_coefficients();
        const auto x2 = product(x, x);
        const auto x4 = product(x2, x2);
        const auto x6 = product(x2, x4);
        const auto even = weighted_sum(c[0], {{c[2], &x2}, {c[4], &x4}, {c[6], &x6}});
        const auto odd = weighted_sum(c[1], {{c[3], &x2}, {c[5], &x4}});
        auto w = product(x, odd);
        auto denominator = even;
        for (std::size_t i = 0; i < x.n * x.n; ++i) {
            // The denominator needs W before it is doubled on the next line.
            denominator.values[i] -= w.values[i];
            w.values[i] *= 2.0;
        }
        return solve_dominant(std::move(denominator), std::move(w));
    }

    // The one change to the routine: a hold that changes an entry is recorded, so a replay knows
    // which inputs the squarings took past 2^500 (holds run on the calling thread).
    static double held(double x) {
        const double h = std::clamp(x, -BEYOND_FLOAT, BEYOND_FLOAT);
        if (h != x) hold_changed_an_entry = true;
        return h;
    }

    Matrix64 square_back(Matrix64 g, std::uint32_t s) const {
        std::uint32_t k = 0;
        // Squares while the identity is still left out: (I + g)² - I = 2g + g². For s = 23 this
        // runs 3 times and leaves 20 direct squarings; for s = 5 it does not run. Adding to k,
        // rather than subtracting from s, avoids unsigned wraparound when s is small.
        for (; k + DIRECT_SQUARINGS < s; ++k) {
            const auto square = product(g, g);
            for (std::size_t i = 0; i < g.n * g.n; ++i)
                g.values[i] = held(2.0 * g.values[i] + square.values[i]);
        }
        for (std::size_t i = 0; i < g.n; ++i) g.row(i)[i] += 1.0;
        // Once the norm is under 2^-150 each entry already narrows to zero and further squaring
        // only shrinks it, so the remaining steps are skipped.
        for (; k < s && infinity_norm(g) >= BELOW_FLOAT; ++k) {
            g = product(g, g);
            std::ranges::transform(g.values, g.values.begin(), held);
        }
        return g;
    }
};

// The range test comes first because converting a double beyond float's range is undefined. A NaN
// fails the test and stays NaN.
float to_float(double x) {
    if (std::abs(x) >= FLOAT_OVERFLOW) return x > 0.0 ? INFINITY : -INFINITY;
    return static_cast<float>(x);
}

}  // namespace

void product(std::span<const double> p, std::span<const double> q, std::span<double> out,
             std::size_t n) {
    // Each chunk owns up to four rows of out, so chunks never write the same entry. For n = 10
    // there are 3 chunks, the last with 2 rows, and column tiles of 8 and 2. The tiles overwrite
    // out, which must not overlap p or q.
    run_chunks(n, (n + TILE_ROWS - 1) / TILE_ROWS, [&](std::size_t chunk) {
        const std::size_t i0 = chunk * TILE_ROWS, rows = std::min(TILE_ROWS, n - i0);
        for (std::size_t j0 = 0; j0 < n; j0 += TILE_COLUMNS) {
            const std::size_t cols = std::min(TILE_COLUMNS, n - j0);
            if (rows == TILE_ROWS && cols == TILE_COLUMNS)
                product_tile<true>(p.data(), q.data(), out.data(), n, i0, j0, rows, cols);
            else
                product_tile<false>(p.data(), q.data(), out.data(), n, i0, j0, rows, cols);
        }
    });
}

// Works in place: multipliers go below the diagonal, U on and above it. [[4, 1], [2, 3]] becomes
// [[4, 1], [0.5, 2.5]]. Without row exchanges it relies on a dominant diagonal to keep pivots away
// from zero.
void factor_dominant(std::span<double> d, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const double* __restrict pivot_row = d.data() + k * n;
        for (std::size_t i = k + 1; i < n; ++i) {
            double* __restrict row = d.data() + i * n;
            row[k] /= pivot_row[k];
            for (std::size_t j = k + 1; j < n; ++j) row[j] -= row[k] * pivot_row[j];
        }
    }
}

void substitute(std::span<const double> lu, std::span<double> b, std::size_t n) {
    run_chunks(n, (n + SOLVE_COLUMNS - 1) / SOLVE_COLUMNS, [&](std::size_t chunk) {
        const std::size_t lo = chunk * SOLVE_COLUMNS;
        substitute_columns(lu.data(), b.data(), n, lo, std::min(n, lo + SOLVE_COLUMNS));
    });
}

omnar::Result<omnar::Array<2>> matexp(const omnar::ArrayView& a, const Kernels& kernels) {
    auto copy =
        TRY(omnar_ops::square_working_copy(a, "matrix exponential requires finite entries"));
    const std::size_t n = copy.n;
    if (n == 0) return omnar_ops::matrix_from_vec(0, 0, {}, "empty shape matches empty vec");
    const auto s = TRY(omnar_ops::exponential::scaling_exponent(infinity_norm(copy.values, n)));

    const Routines routines{kernels};
    Matrix64 x(n);
    // Widening before the division keeps small entries from underflowing in float.
    for (std::size_t i = 0; i < n * n; ++i)
        x.values[i] = std::ldexp(static_cast<double>(copy.values[i]), -static_cast<int>(s));
    const auto f = routines.square_back(routines.pade_minus_identity(x), s);
    for (std::size_t i = 0; i < n * n; ++i) copy.values[i] = to_float(f.values[i]);
    return omnar_ops::matrix_from_vec(n, n, std::move(copy.values),
                                      "exponential storage matches shape");
}

omnar::Result<HeldExponential> matexp_tracking_holds(const omnar::ArrayView& a) {
    hold_changed_an_entry = false;
    auto result = TRY(matexp(a, Kernels{product, factor_dominant, substitute}));
    return HeldExponential{std::move(result), hold_changed_an_entry};
}

}  // namespace omnar_ops_previous::exponential
