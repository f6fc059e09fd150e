// The Householder QR of one tall panel, reflectors kept in place under R.
#include <cmath>

#include "checks.hpp"
#include "tarvex_core/domain/decomposition.hpp"

namespace tarvex_core::domain::decomposition {

Result<PanelReflectors> panel_qr_packed(std::span<float> panel, std::size_t m, std::size_t n) {
    if (auto fits = detail::require_block_length(panel.size(), m, n); !fits) return std::unexpected(fits.error());
    if (m < n) return dispatch_error(omnar::cat("QR panel requires m \u2265 n, got [", m, ", ", n, "]"));
    if (auto finite = detail::require_finite(panel, "QR panel factorisation"); !finite) {
        return std::unexpected(finite.error());
    }
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return panel[i * n + j]; };

    PanelReflectors reflectors{std::vector<float>(n, 0.0F), std::vector<float>(n, 0.0F)};
    for (std::size_t j = 0; j < n; ++j) {
        float norm_sq = 0.0F;
        for (std::size_t i = j; i < m; ++i) norm_sq += at(i, j) * at(i, j);
        if (norm_sq == 0.0F) {
            return dispatch_error(omnar::cat("QR pivot column ", j, " has zero norm: matrix is rank-deficient"));
        }
        // The sign opposite to the diagonal's keeps the head away from cancellation.
        const float alpha = at(j, j) > 0.0F ? -std::sqrt(norm_sq) : std::sqrt(norm_sq);
        const float head = at(j, j) - alpha;
        float vv = head * head;
        for (std::size_t i = j + 1; i < m; ++i) vv += at(i, j) * at(i, j);
        const float beta = 2.0F / vv;

        for (std::size_t c = j + 1; c < n; ++c) {
            float d = head * at(j, c);
            for (std::size_t i = j + 1; i < m; ++i) d += at(i, j) * at(i, c);
            const float scale = d * beta;
            at(j, c) -= head * scale;
            for (std::size_t i = j + 1; i < m; ++i) at(i, c) -= at(i, j) * scale;
        }
        at(j, j) = alpha;
        reflectors.heads[j] = head;
        reflectors.betas[j] = beta;
    }
    return reflectors;
}

}  // namespace tarvex_core::domain::decomposition
