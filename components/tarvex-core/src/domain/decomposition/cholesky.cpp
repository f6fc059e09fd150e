// Cholesky panels: the lower factor of one square block, and the host step of the blocked
// Cholesky that also solves for the rows under it.
#include <cmath>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "checks.hpp"
#include "tarvex_core/domain/decomposition.hpp"

namespace tarvex_core::domain::decomposition {

Result<void> panel_cholesky_packed(std::span<float> block, std::size_t n) {
    TRY(detail::require_block_length(block.size(), n, n));
    TRY(detail::require_finite(block, "Cholesky panel factorisation"));
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return block[i * n + j]; };

    for (std::size_t j = 0; j < n; ++j) {
        float sum = 0.0F;
        for (std::size_t l = 0; l < j; ++l) sum += at(j, l) * at(j, l);
        const float d = at(j, j) - sum;
        if (d <= 0.0F) {  // a NaN passes, as it compares false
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
        for (std::size_t c = j + 1; c < n; ++c) at(j, c) = 0.0F;
    }
    return {};
}

Result<void> factor_cholesky_panel(std::span<float> panel, std::size_t nb, std::size_t below) {
    base::fatal_unless(panel.size() >= nb * nb,
                       "invariant: Cholesky panel holds its diagonal block");
    base::fatal_unless(panel.size() >= (nb + below) * nb,
                       "invariant: Cholesky panel holds the rows below its block");
    TRY(panel_cholesky_packed(panel.first(nb * nb), nb));

    // L21 = A21 L11^-T, column by column.
    const auto l11 = [&](std::size_t i, std::size_t j) { return panel[i * nb + j]; };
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

}  // namespace tarvex_core::domain::decomposition
