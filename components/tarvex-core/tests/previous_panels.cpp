// The previous LU and Cholesky panels (see previous_panels.hpp), unchanged but for their names.
#include "previous_panels.hpp"

#include <algorithm>
#include <cmath>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "domain/decomposition/checks.hpp"
#include "tarvex_core/float_text.hpp"

namespace tarvex_core_previous {

namespace detail = tarvex_core::domain::decomposition::detail;
using tarvex_core::dispatch_error;
using tarvex_core::float_text;

// Eliminates in place with partial pivoting, leaving U on and above the diagonal and the
// multipliers of a unit-diagonal L below it. Pivots are row indices within the panel. For rows [1,
// 2] and [3, 4], row 1 is swapped up, the multiplier is 1/3, the last entry becomes 2 - 4/3 = 2/3,
// and the pivots are {1, 1}.
Result<std::vector<std::size_t>> panel_lu_packed(std::span<float> panel, std::size_t rows,
                                                 std::size_t cols) {
    base::fatal_unless(cols <= rows, "invariant: an LU panel is at least as tall as it is wide");
    TRY(detail::require_block_length(panel.size(), rows, cols));
    // Runs before the pivot search because every comparison with a NaN is false, so the search
    // could not be relied on to find the largest entry.
    TRY(detail::require_finite(panel, "LU panel factorisation"));
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return panel[i * cols + j]; };

    std::vector<std::size_t> pivots(cols);
    for (std::size_t j = 0; j < cols; ++j) {
        std::size_t pivot_row = j;
        float magnitude = std::fabs(at(j, j));
        for (std::size_t i = j + 1; i < rows; ++i) {
            // Strictly greater keeps the topmost of equal magnitudes; >= would choose other pivots
            // and so other bits.
            if (std::fabs(at(i, j)) > magnitude) {
                pivot_row = i;
                magnitude = std::fabs(at(i, j));
            }
        }
        if (pivot_row != j) {
            // The whole row moves, including multipliers already stored left of column j, so L
            // stays matched to its rows.
            std::swap_ranges(panel.begin() + j * cols, panel.begin() + (j + 1) * cols,
                             panel.begin() + pivot_row * cols);
        }
        pivots[j] = pivot_row;
        // The largest magnitude being zero means the column is zero from row j down, and the
        // division below would have no usable divisor. Earlier columns stay eliminated in the
        // caller's panel.
        if (magnitude == 0.0F) {
            return dispatch_error(
                base::cat("LU panel factorisation failed: pivot column ", j, " is exactly zero"));
        }
        for (std::size_t i = j + 1; i < rows; ++i) {
            const float multiplier = at(i, j) / at(j, j);
            at(i, j) = multiplier;
            for (std::size_t c = j + 1; c < cols; ++c) at(i, c) -= at(j, c) * multiplier;
        }
    }
    return pivots;
}

Result<std::vector<std::size_t>> factor_lu_panel(std::span<float> panel, std::size_t k,
                                                 std::size_t nb, std::size_t below,
                                                 std::span<std::size_t> permutation,
                                                 std::int8_t& sign) {
    base::fatal_unless(panel.size() >= (nb + below) * nb,
                       "invariant: LU panel holds the block and the rows below it");
    base::fatal_unless(permutation.size() >= k + nb + below,
                       "invariant: LU permutation covers the panel's rows");
    auto pivots = TRY(panel_lu_packed(panel.first((nb + below) * nb), nb + below, nb));
    // Pivots are successive swaps, not a finished permutation, so they must be replayed in
    // ascending order: {2, 2} turns a b c into c b a and then c a b. A row that stays in place is
    // no swap and must not flip the sign.
    for (std::size_t j = 0; j < nb; ++j) {
        const std::size_t t = pivots[j];
        if (t == j) continue;
        std::swap(permutation[k + j], permutation[k + t]);
        sign = static_cast<std::int8_t>(-sign);
    }
    return pivots;
}

// Builds L column by column from the lower triangle and clears the upper one, though the
// finiteness check reads both. For rows [4, 2] and [2, 5]: the first pivot is 2, the entry below
// it 2 / 2 = 1, and the last pivot sqrt(5 - 1) = 2.
Result<void> panel_cholesky_packed(std::span<float> block, std::size_t n) {
    TRY(detail::require_block_length(block.size(), n, n));
    TRY(detail::require_finite(block, "Cholesky panel factorisation"));
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return block[i * n + j]; };

    for (std::size_t j = 0; j < n; ++j) {
        float sum = 0.0F;
        for (std::size_t l = 0; l < j; ++l) sum += at(j, l) * at(j, l);
        const float d = at(j, j) - sum;
        // Zero is refused along with negatives, since its root would become a divisor below.
        if (d <= 0.0F) {
            return dispatch_error(base::cat("Cholesky panel factorisation failed: pivot ", j,
                                            " is not positive (", float_text(d),
                                            "); matrix is not positive-definite"));
        }
        at(j, j) = std::sqrt(d);
        for (std::size_t i = j + 1; i < n; ++i) {
            float dot = 0.0F;
            for (std::size_t l = 0; l < j; ++l) dot += at(i, l) * at(j, l);
            at(i, j) = (at(i, j) - dot) / at(j, j);
        }
        // Later columns read nothing above the diagonal, so clearing row j now does not disturb
        // them.
        for (std::size_t c = j + 1; c < n; ++c) at(j, c) = 0.0F;
    }
    return {};
}

// Factors the top block, then solves X * L^T = B in place for the rows B below it. With L rows [2,
// 0] and [1, 2], a row [6, 7] becomes 6 / 2 = 3 and (7 - 3 * 1) / 2 = 2.
Result<void> factor_cholesky_panel(std::span<float> panel, std::size_t nb, std::size_t below) {
    base::fatal_unless(panel.size() >= (nb + below) * nb,
                       "invariant: Cholesky panel holds the rows below its block");
    // Must come first: the solve divides by the finished diagonal, and a failure here returns with
    // the rows below untouched.
    TRY(panel_cholesky_packed(panel.first(nb * nb), nb));
    const auto l11 = [&](std::size_t i, std::size_t j) { return panel[i * nb + j]; };
    // Columns go in ascending order because row[l] for l < j must already hold solved values.
    for (std::size_t j = 0; j < nb; ++j) {
        for (std::size_t r = 0; r < below; ++r) {
            float* row = panel.data() + (nb + r) * nb;
            float sum = 0.0F;
            for (std::size_t l = 0; l < j; ++l) sum += row[l] * l11(j, l);
            row[j] = (row[j] - sum) / l11(j, j);
        }
    }
    return {};
}

}  // namespace tarvex_core_previous
