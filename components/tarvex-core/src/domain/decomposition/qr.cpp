// The Householder QR of one tall panel, reflectors kept in place under R.
//
// The host library's reflectors (omnar_ops::householder) are a different arithmetic, so this
// panel keeps its own: a zero diagonal takes alpha = +norm here and −norm there, a zero column
// is an error here and no reflector there, and the update sums each column's inner product in
// row order where apply_left uses the fused SIMD kernels, whose bits follow the processor.
#include <algorithm>
#include <cmath>

#include "base/expected.hpp"
#include "checks.hpp"
#include "tarvex_core/domain/decomposition.hpp"

namespace tarvex_core::domain::decomposition {

namespace {

// Blue's thresholds for float: a column part whose largest magnitude lies in [2^-63, 2^52) sums
// its squares the plain way without overflow or loss to the subnormal range, as LAPACK's nrm2
// does; other parts are scaled first.
constexpr float kPlainMin = 0x1p-63F;
constexpr float kPlainMax = 0x1p52F;

// Entries (first.., column) of the row-major m x n panel times 2^k.
void scale_column(std::span<float> panel, std::size_t m, std::size_t n, std::size_t first, int k,
                  std::size_t column) {
    for (std::size_t i = first; i < m; ++i)
        panel[i * n + column] = std::ldexp(panel[i * n + column], k);
}

}  // namespace

Result<PanelReflectors> panel_qr_packed(std::span<float> panel, std::size_t m, std::size_t n) {
    TRY(detail::require_block_length(panel.size(), m, n));
    if (m < n)
        return dispatch_error(base::cat("QR panel requires m \u2265 n, got [", m, ", ", n, "]"));
    TRY(detail::require_finite(panel, "QR panel factorisation"));
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return panel[i * n + j]; };

    PanelReflectors reflectors{std::vector<float>(n, 0.0F), std::vector<float>(n, 0.0F)};
    for (std::size_t j = 0; j < n; ++j) {
        float largest = 0.0F;
        bool overflowed = false;
        for (std::size_t i = j; i < m; ++i) {
            largest = std::max(largest, std::abs(at(i, j)));
            overflowed = overflowed || omnar_ops::is_non_finite(at(i, j));
        }
        // The input is finite, so a non-finite entry here comes from an earlier column's step past
        // float's range (R itself does not fit, as LAPACK's would not). Such a column is not zero:
        // the panel's first non-finite entry is reported, as a later panel would report it, and
        // not a rank deficiency.
        if (overflowed)
            return std::unexpected(detail::require_finite(panel, "QR panel factorisation").error());
        if (largest == 0.0F) {
            return dispatch_error(
                base::cat("QR pivot column ", j, " has zero norm: matrix is rank-deficient"));
        }
        // Outside the plain range the column part is scaled by a power of two (exactly, bar
        // negligible entries) so that its squares stay normal and finite, and the reflector's
        // vector is then rescaled to a head in [1, 2), near LAPACK's unit head: the same H, with
        // ‖v‖ < 2√2 (the head outweighs the tail), so the products of the trailing update (here
        // and on the device) stay within a few times the columns they reflect. Only alpha is
        // scaled back.
        const bool scaled = largest < kPlainMin || largest >= kPlainMax;
        if (scaled) scale_column(panel, m, n, j, -std::ilogb(largest), j);
        float norm_sq = 0.0F;
        for (std::size_t i = j; i < m; ++i) norm_sq += at(i, j) * at(i, j);
        // The sign opposite to the diagonal's keeps the head away from cancellation.
        const float alpha = at(j, j) > 0.0F ? -std::sqrt(norm_sq) : std::sqrt(norm_sq);
        float head = at(j, j) - alpha;
        if (scaled) {
            const int exponent = std::ilogb(head);
            head = std::ldexp(head, -exponent);
            scale_column(panel, m, n, j + 1, -exponent, j);
        }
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
        at(j, j) = scaled ? std::ldexp(alpha, std::ilogb(largest)) : alpha;
        reflectors.heads[j] = head;
        reflectors.betas[j] = beta;
    }
    return reflectors;
}

}  // namespace tarvex_core::domain::decomposition
