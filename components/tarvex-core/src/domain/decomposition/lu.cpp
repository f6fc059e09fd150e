// LU panels: the partial-pivoting factorization of a panel (a square block being the panel as
// tall as it is wide), the host steps of the blocked LU built on it, and the split of a packed LU
// into L and U.
//
// The elimination is the host library's own (omnar_ops::lu::eliminate_in_place), in its
// in-order arithmetic so that the panels' bits do not depend on the processor; this file adds
// the panel's checks and its own error texts.
#include <algorithm>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "checks.hpp"
#include "omnar_ops/lu.hpp"
#include "tarvex_core/domain/decomposition.hpp"

namespace tarvex_core::domain::decomposition {

Result<std::vector<std::size_t>> panel_lu_packed(std::span<float> panel, std::size_t rows,
                                                 std::size_t cols) {
    base::fatal_unless(cols <= rows, "invariant: an LU panel is at least as tall as it is wide");
    TRY(detail::require_block_length(panel.size(), rows, cols));
    TRY(detail::require_finite(panel, "LU panel factorisation"));
    std::vector<std::size_t> pivots(cols);
    const auto done = omnar_ops::lu::eliminate_in_place(panel, rows, cols, pivots,
                                                        omnar_ops::Arithmetic::in_order);
    if (!done) {
        return dispatch_error(base::cat("LU panel factorisation failed: pivot column ",
                                        done.error().column, " is exactly zero"));
    }
    return pivots;
}

Result<std::vector<std::size_t>> panel_lu_packed(std::span<float> block, std::size_t n) {
    return panel_lu_packed(block, n, n);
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
    omnar_ops::lu::apply_interchanges(pivots, permutation.subspan(k), sign);
    return pivots;
}

void solve_lu_band(std::span<const float> panel, std::span<float> band, std::size_t k,
                   std::size_t nb, std::size_t width) {
    base::fatal_unless(k + nb <= width, "invariant: LU band block lies inside the matrix");
    base::fatal_unless(panel.size() >= nb * nb, "invariant: LU panel holds the factored block");
    base::fatal_unless(band.size() >= nb * width, "invariant: LU band holds the block's rows");
    const auto lu = [&](std::size_t i, std::size_t j) { return panel[i * nb + j]; };
    // U12 = L11^-1 A12 by forward substitution with the unit lower triangle.
    for (std::size_t c = k + nb; c < width; ++c) {
        for (std::size_t l = 0; l < nb; ++l) {
            float sum = 0.0F;
            for (std::size_t m = 0; m < l; ++m) sum += lu(l, m) * band[m * width + c];
            band[l * width + c] -= sum;
        }
    }
    for (std::size_t i = 0; i < nb; ++i)
        std::copy_n(panel.begin() + i * nb, nb, band.begin() + i * width + k);
}

Result<LuFactors> split_packed_lu(std::span<const float> packed, std::size_t n) {
    TRY(detail::require_block_length(packed.size(), n, n));
    LuFactors factors{std::vector<float>(n * n, 0.0F), std::vector<float>(n * n, 0.0F)};
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            const float value = packed[i * n + j];
            if (j < i) {
                factors.l[i * n + j] = value;
            } else {
                factors.u[i * n + j] = value;
                if (j == i) factors.l[i * n + j] = 1.0F;
            }
        }
    }
    return factors;
}

}  // namespace tarvex_core::domain::decomposition
