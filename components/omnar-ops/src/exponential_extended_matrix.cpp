// The extended-exponent matrix's operations. The sums of many terms go through the wide-sum kernel
// of the running instruction set (vastro_simd_core/kernels/wide_sums.hpp), which forms every sum
// the way the header states; here is which sums, over which terms, in which tiles and on which
// threads. A term whose factor is zero is ±0 and leaves its sum as it was, so every sum's terms are
// cut to the operands' non-zero ranges. The single entries take the kernel's own scalar steps.
#include "exponential_extended_matrix.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/fatal.hpp"
#include "exponential_kernels.hpp"
#include "vastro_simd_dispatch/dispatch.hpp"

namespace omnar_ops::exponential::extended {

namespace {

using vastro_simd_core::WideSum;
// The kernel's steps on one number, compiled for the baseline as this file is.
using Scalar =
    vastro_simd_core::WideLanes<vastro_simd_portable::ScalarF64, vastro_simd_portable::kWideLanes>;

constexpr std::size_t TILE_ROWS = vastro_simd_core::kWideSumRows;  // rows of a product tile
constexpr std::size_t TILE_COLUMNS = 16;                           // columns of a product tile
// A task of the product: tiles in a block of this many rows and columns, each column of tiles
// reading the same stretch of the right operand, so that it stays in cache for the block's rows.
constexpr std::size_t BLOCK_ROWS = 64;
constexpr std::size_t BLOCK_COLUMNS = 64;
constexpr std::size_t SWEEP_COLUMNS = 32;  // columns of b per task of the substitution
// Terms of one loop worth spreading over the executor: below, a loop costs less than its fork
// and join.
constexpr std::size_t PARALLEL_TERMS = 1u << 16;

// Rows of m from (row, column), as the kernel reads them (Rows of const m) or writes them.
template <class Rows, class Matrix>
Rows rows_of(Matrix& m, std::size_t row, std::size_t column) {
    const std::size_t at = row * m.n + column;
    return {{m.mantissa.data() + at, m.mantissa.size() - at},
            {m.exponent.data() + at, m.exponent.size() - at},
            m.n};
}

// out[r][c] for `rows` rows and `width` columns from (row, column) of out: the sums of a's rows
// (from `a_row`) times b's columns (from `column`) over k in [k0, k1). The operands always fit,
// so a refusal is a broken invariant.
void sums(const ExtendedMatrix& a, std::size_t a_row, const ExtendedMatrix& b, ExtendedMatrix& out,
          std::size_t row, std::size_t column, std::size_t rows, std::size_t width, std::size_t k0,
          std::size_t k1, WideSum kind) {
    const auto status = vastro_simd_dispatch::dispatch_wide_sums(
        rows_of<vastro_simd_core::WideRows>(a, a_row, 0),
        rows_of<vastro_simd_core::WideRows>(b, 0, column),
        rows_of<vastro_simd_core::WideTarget>(out, row, column), rows, width, k0, k1, kind);
    base::fatal_unless(status == vastro_simd_core::KernelStatus::Done,
                       "exponential extended matrix: sum extents");
}

// Where the non-zero entries lie: per row [first, end) of its columns, per column of its rows.
struct Ranges {
    std::vector<std::size_t> row_first, row_end, column_first, column_end;

    // Rows from both ends; columns from the rows, top down, each once its first row is found.
    explicit Ranges(const ExtendedMatrix& m)
        : row_first(m.n, m.n), row_end(m.n, 0), column_first(m.n, m.n), column_end(m.n, 0) {
        const std::size_t n = m.n;
        for (std::size_t i = 0; i < n; ++i) {
            const double* row = m.mantissa.data() + i * n;
            std::size_t first = 0, end = n;
            while (first < n && row[first] == 0.0) ++first;
            if (first == n) continue;
            while (row[end - 1] == 0.0) --end;
            row_first[i] = first;
            row_end[i] = end;
            for (std::size_t j = first; j < end; ++j)
                if (row[j] != 0.0) {
                    if (column_first[j] == n) column_first[j] = i;
                    column_end[j] = i + 1;
                }
        }
    }

    // The union of the ranges of lines [lo, hi), empty as (SIZE_MAX, 0).
    static std::pair<std::size_t, std::size_t> joined(const std::vector<std::size_t>& first,
                                                      const std::vector<std::size_t>& end,
                                                      std::size_t lo, std::size_t hi) {
        std::size_t f = SIZE_MAX, e = 0;
        for (std::size_t x = lo; x < hi; ++x)
            if (first[x] < end[x]) {
                f = std::min(f, first[x]);
                e = std::max(e, end[x]);
            }
        return {f, e};
    }
};

// At most: each non-zero range of a row of the left operand times every column.
std::size_t product_terms(const Ranges& left, std::size_t n) {
    std::size_t terms = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (left.row_first[i] < left.row_end[i]) terms += (left.row_end[i] - left.row_first[i]) * n;
    return terms;
}

}  // namespace

// ---- single entries --------------------------------------------------------------------------

ExtendedFloat normalized(double value, double exponent) {
    ExtendedFloat x;
    Scalar::scaled_sum(value, exponent, x.mantissa, x.exponent);
    return x;
}

ExtendedFloat quotient(ExtendedFloat a, ExtendedFloat b) {
    return normalized(a.mantissa / b.mantissa, a.exponent - b.exponent);
}

ExtendedFloat sum(ExtendedFloat a, ExtendedFloat b) {
    const double scale = std::max(a.exponent, b.exponent);
    return normalized(a.mantissa * Scalar::power_of_two(a.exponent - scale) +
                          b.mantissa * Scalar::power_of_two(b.exponent - scale),
                      scale);
}

// ---- matrices ----------------------------------------------------------------------------------

ExtendedMatrix exactly(const DoubleMatrix& m) {
    ExtendedMatrix x(m.n);
    for (std::size_t i = 0; i < m.values.size(); ++i) x.set(i, normalized(m.values[i], 0));
    return x;
}

// Tiles of TILE_ROWS rows by TILE_COLUMNS columns, each over the terms inside both operands'
// ranges, gathered in blocks whose tiles share their stretches of the operands.
ExtendedMatrix product(const ExtendedMatrix& p, const ExtendedMatrix& q,
                       const ExtendedMatrix* start) {
    const std::size_t n = p.n;
    ExtendedMatrix out = start ? *start : ExtendedMatrix(n);
    const Ranges left(p);
    const std::optional<Ranges> other = &p == &q ? std::nullopt : std::optional<Ranges>(q);
    const Ranges& right = other ? *other : left;
    const std::size_t row_blocks = kernels::blocks_of(n, BLOCK_ROWS);
    const std::size_t column_blocks = kernels::blocks_of(n, BLOCK_COLUMNS);
    const auto tile = [&](std::size_t i0, std::size_t j0) {
        const std::size_t rows = std::min(TILE_ROWS, n - i0);
        const std::size_t width = std::min(TILE_COLUMNS, n - j0);
        const auto [row_first, row_end] =
            Ranges::joined(left.row_first, left.row_end, i0, i0 + rows);
        const auto [column_first, column_end] =
            Ranges::joined(right.column_first, right.column_end, j0, j0 + width);
        const std::size_t k0 = std::max(row_first, column_first);
        const std::size_t k1 = std::min(row_end, column_end);
        if (k0 >= k1) return;  // every term is zero: out keeps its start
        sums(p, i0, q, out, i0, j0, rows, width, k0, k1,
             start ? WideSum::AddToStart : WideSum::Fresh);
    };
    kernels::run_chunks(
        product_terms(left, n) >= PARALLEL_TERMS, row_blocks * column_blocks,
        [&](std::size_t block) {
            const std::size_t r0 = block / column_blocks * BLOCK_ROWS;
            const std::size_t c0 = block % column_blocks * BLOCK_COLUMNS;
            for (std::size_t j0 = c0; j0 < std::min(n, c0 + BLOCK_COLUMNS); j0 += TILE_COLUMNS)
                for (std::size_t i0 = r0; i0 < std::min(n, r0 + BLOCK_ROWS); i0 += TILE_ROWS)
                    tile(i0, j0);
        });
    return out;
}

// Row by row: row i's multipliers one after another (each needs those left of it), then its
// entries of U together, split over the executor when they are many. A row's entries left of its
// first non-zero stay zero, and so do a column's above its first.
void factor_dominant(ExtendedMatrix& d) {
    const std::size_t n = d.n;
    const Ranges ranges(d);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t first = std::min(ranges.row_first[i], i);
        for (std::size_t j = first; j < i; ++j) {
            sums(d, i, d, d, i, j, 1, 1, std::max(first, ranges.column_first[j]), j,
                 WideSum::SubtractFromStart);
            d.set(i, j, quotient(d.at(i, j), d.at(j, j)));
        }
        if (first == i) continue;  // no multipliers: the row of U is the row of d
        const auto entries_of_u = [&](std::size_t j0, std::size_t j1) {
            const std::size_t column_first =
                Ranges::joined(ranges.column_first, ranges.column_end, j0, j1).first;
            sums(d, i, d, d, i, j0, 1, j1 - j0, std::max(first, std::min(column_first, i)), i,
                 WideSum::SubtractFromStart);
        };
        const std::size_t width = n - i;
        kernels::run_chunks(width * (i - first) >= PARALLEL_TERMS,
                            kernels::blocks_of(width, SWEEP_COLUMNS), [&](std::size_t task) {
                                const std::size_t j0 = i + task * SWEEP_COLUMNS;
                                entries_of_u(j0, std::min(n, j0 + SWEEP_COLUMNS));
                            });
    }
}

// Columns of b in independent tasks; in each, the forward sweep row by row from the top, then the
// backward sweep from the bottom, each row dividing by its pivot after its terms. A row's terms
// start at its first multiplier and end at its last entry of U; the forward sweep fills the
// columns only downwards from their first non-zero row, the backward one only upwards from their
// last.
void substitute(const ExtendedMatrix& lu, ExtendedMatrix& b) {
    const std::size_t n = lu.n;
    const Ranges factors(lu), right(b);
    kernels::run_chunks(
        product_terms(factors, n) >= PARALLEL_TERMS, kernels::blocks_of(n, SWEEP_COLUMNS),
        [&](std::size_t task) {
            const std::size_t j0 = task * SWEEP_COLUMNS, width = std::min(SWEEP_COLUMNS, n - j0);
            const std::size_t column_first =
                Ranges::joined(right.column_first, right.column_end, j0, j0 + width).first;
            if (column_first >= n) return;  // zero columns stay zero
            for (std::size_t i = column_first + 1; i < n; ++i) {
                const std::size_t k0 = std::max(factors.row_first[i], column_first);
                if (k0 < i) sums(lu, i, b, b, i, j0, 1, width, k0, i, WideSum::SubtractFromStart);
            }
            std::size_t column_end = n;
            while (column_end > 0 &&
                   std::all_of(b.mantissa.data() + (column_end - 1) * n + j0,
                               b.mantissa.data() + (column_end - 1) * n + j0 + width,
                               [](double m) { return m == 0.0; }))
                --column_end;
            for (std::size_t i = column_end; i-- > 0;) {
                const std::size_t k1 = std::min(factors.row_end[i], column_end);
                if (i + 1 < k1)
                    sums(lu, i, b, b, i, j0, 1, width, i + 1, k1, WideSum::SubtractFromStart);
                const ExtendedFloat pivot = lu.at(i, i);
                for (std::size_t j = j0; j < j0 + width; ++j)
                    b.set(i, j, quotient(b.at(i, j), pivot));
            }
        });
}

void scale_by_power_of_two(ExtendedMatrix& m, double shift) {
    for (std::size_t x = 0; x < m.exponent.size(); ++x) {
        if (m.mantissa[x] == 0.0) continue;
        const double e = m.exponent[x] + shift;
        if (e < -EXPONENT_LIMIT) {
            m.mantissa[x] = 0.0;
            m.exponent[x] = ZERO_EXPONENT;
        } else {
            m.exponent[x] = std::min(e, EXPONENT_LIMIT);
        }
    }
}

ExtendedMatrix weighted_sum(double c, Terms<ExtendedMatrix> terms) {
    struct Weighted {
        ExtendedFloat weight;
        const ExtendedMatrix* term;
    };
    std::vector<Weighted> weighted;
    for (const auto& [weight, term] : terms) weighted.push_back({normalized(weight, 0), term});
    const std::size_t n = weighted.front().term->n;
    ExtendedMatrix out(n);
    for (std::size_t x = 0; x < n * n; ++x) {
        double scale = 2 * ZERO_EXPONENT;
        for (const auto& [w, term] : weighted)
            scale = std::max(scale, w.exponent + term->exponent[x]);
        double s = 0.0;
        for (const auto& [w, term] : weighted)
            s += (w.mantissa * term->mantissa[x]) *
                 Scalar::power_of_two(w.exponent + term->exponent[x] - scale);
        out.set(x, normalized(s, scale));
    }
    add_to_diagonal(out, normalized(c, 0));
    return out;
}

void add_to_diagonal(ExtendedMatrix& m, ExtendedFloat c) {
    for (std::size_t i = 0; i < m.n; ++i) m.set(i, i, sum(m.at(i, i), c));
}

void subtract_and_double(ExtendedMatrix& even, ExtendedMatrix& odd) {
    for (std::size_t x = 0; x < even.mantissa.size(); ++x)
        even.set(x, sum(even.at(x), {-odd.mantissa[x], odd.exponent[x]}));
    scale_by_power_of_two(odd, 1);
}

ExtendedMatrix solve_dominant(ExtendedMatrix d, ExtendedMatrix b) {
    factor_dominant(d);
    substitute(d, b);
    return b;
}

}  // namespace omnar_ops::exponential::extended
