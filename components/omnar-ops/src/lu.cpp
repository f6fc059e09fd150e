// LU with partial pivoting, right-looking and row-oriented: every elimination step is one
// contiguous axpy over a row tail and every substitution step one contiguous dot product over
// a row part, both through Scalar so the widest SIMD kernel serves them. The elimination is
// shared with the GPU decompositions' LU panels, which choose the in-order arithmetic.
#include "omnar_ops/lu.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "arithmetic_steps.hpp"
#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops {

using S = Scalar<float>;

namespace lu {

namespace {

// The first row among j.. holding the largest magnitude of column j, and that magnitude.
std::pair<std::size_t, float> pivot_of(std::span<const float> a, std::size_t rows,
                                       std::size_t cols, std::size_t j) {
    // Ties keep the lowest row, because only a strictly larger magnitude replaces the candidate.
    std::size_t p = j;
    float best = std::abs(a[j * cols + j]);
    for (std::size_t i = j + 1; i < rows; ++i) {
        if (std::abs(a[i * cols + j]) > best) {
            best = std::abs(a[i * cols + j]);
            p = i;
        }
    }
    return {p, best};
}

}  // namespace

// Leaves U on and above the diagonal and the multipliers of L below it, whose unit diagonal is not
// stored. With rows (2, 1) and (4, 3), the rows swap, l = 2/4 = 0.5 and 1 − 0.5·3 = −0.5, giving
// (4, 3) and (0.5, −0.5) with pivots {1, 1}. On a zero pivot the block stays partly eliminated,
// and the pivots from that column on are not written.
std::expected<void, ZeroPivotColumn> eliminate_in_place(std::span<float> a, std::size_t rows,
                                                        std::size_t cols,
                                                        std::span<std::size_t> pivots,
                                                        Arithmetic arithmetic) {
    base::fatal_unless(cols <= rows && a.size() == rows * cols && pivots.size() == cols,
                       "invariant: LU elimination block holds rows·cols values, rows >= cols");
    const auto row = [&](std::size_t i) { return a.subspan(i * cols, cols); };
    return detail::with_arithmetic(arithmetic, [&]<Arithmetic A>()
                                                   -> std::expected<void, ZeroPivotColumn> {
        for (std::size_t j = 0; j < cols; ++j) {
            const auto [p, best] = pivot_of(a, rows, cols, j);
            // Only an exact zero stops the elimination; a tiny pivot passes and is divided by.
            if (best == 0.0f) return std::unexpected(ZeroPivotColumn{j});
            // The whole row moves, including the multipliers left of column j, so that L stays in
            // step with the final row order.
            if (p != j) std::swap_ranges(row(j).begin(), row(j).end(), row(p).begin());
            pivots[j] = p;
            const float pivot = a[j * cols + j];
            const auto pivot_tail = row(j).subspan(j + 1);
            for (std::size_t i = j + 1; i < rows; ++i) {
                // The pivot has the largest magnitude in its column, so finite multipliers never
                // exceed 1 in magnitude.
                const float l = a[i * cols + j] / pivot;
                a[i * cols + j] = l;
                detail::subtract_multiple<A>(l, pivot_tail, row(i).subspan(j + 1));
            }
        }
        return {};
    });
}

// Each pivot names a row as it stood at its own step, so the swaps must be replayed in ascending
// j. Pivots {2, 2, 2} turn {0, 1, 2} into {2, 1, 0} and then {2, 0, 1}; two swaps leave the sign
// unchanged.
void apply_interchanges(std::span<const std::size_t> pivots, std::span<std::size_t> permutation,
                        std::int8_t& sign) {
    for (std::size_t j = 0; j < pivots.size(); ++j) {
        if (pivots[j] == j) continue;
        std::swap(permutation[j], permutation[pivots[j]]);
        sign = static_cast<std::int8_t>(-sign);
    }
}

omnar::Result<LuDecomposition> lu_decompose(const omnar::ArrayView& view) {
    auto copy = TRY(square_working_copy(view, "LU input contains a non-finite value"));
    const std::size_t n = copy.n;
    std::vector<float> a = std::move(copy.values);

    std::vector<std::size_t> pivots(n);
    if (const auto done = eliminate_in_place(a, n, n, pivots, Arithmetic::simd_kernels); !done) {
        return omnar::storage_error(base::cat("LU pivot column ", done.error().column,
                                              " is exactly zero: matrix is singular"));
    }
    // Starting from the identity, perm[j] ends up as the input row that now sits at row j of the
    // factors.
    std::vector<std::size_t> perm(n);
    std::iota(perm.begin(), perm.end(), std::size_t{0});
    std::int8_t sign = 1;
    apply_interchanges(pivots, perm, sign);
    return LuDecomposition{matrix_from_vec(n, n, std::move(a), "square factor storage"),
                           std::move(perm), sign};
}

omnar::Result<omnar::Array<2>> inv(const omnar::ArrayView& a) {
    auto decomposition = TRY(lu_decompose(a));
    return decomposition.inv();
}

}  // namespace lu

// Expects b already in the factors' row order, since perm is not applied here. Entries past n are
// left alone.
void LuDecomposition::solve_in_place(std::span<float> b) const {
    const std::size_t n = perm.size();
    base::fatal_unless(b.size() >= n, "LU solve: right-hand side shorter than the matrix order");
    const std::span<const float> packed = lu.storage();
    // Forward substitution: b.first(i) already holds solved values, and the unit diagonal of L
    // needs no division.
    for (std::size_t i = 1; i < n; ++i) b[i] -= S::dot_slice(packed.subspan(i * n, i), b.first(i));
    // Back substitution runs upwards from the last row, whose tail is empty; the decrement inside
    // the test lets the unsigned index stop after row 0.
    for (std::size_t i = n; i-- > 0;) {
        const float tail =
            S::dot_slice(packed.subspan(i * n + i + 1, n - i - 1), b.subspan(i + 1, n - i - 1));
        b[i] = (b[i] - tail) / packed[i * n + i];
    }
}

omnar::Result<omnar::Array<2>> LuDecomposition::inv() const {
    const std::size_t n = perm.size();
    std::vector<float> result(n * n, 0.0f);
    std::vector<float> column(n);
    for (std::size_t c = 0; c < n; ++c) {
        // Column c of the identity with its rows permuted: for perm {2, 0, 1} and c = 0 the
        // right-hand side is (0, 1, 0).
        for (std::size_t j = 0; j < n; ++j) column[j] = perm[j] == c ? 1.0f : 0.0f;
        solve_in_place(column);
        for (std::size_t j = 0; j < n; ++j) result[j * n + c] = column[j];
    }
    return omnar::Array<2>::from_vec({n, n}, std::move(result));
}

}  // namespace omnar_ops
