// Cholesky panels: the lower factor of one square block, and the host step of the blocked
// Cholesky that also solves for the rows under it.
//
// The factorization is the host library's own (omnar_ops::cholesky::factor_lower_in_place),
// in its in-order arithmetic so that the panels' bits do not depend on the processor; this file
// adds the panel's checks and its own error texts.
#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "checks.hpp"
#include "omnar_ops/cholesky.hpp"
#include "tarvex_core/domain/decomposition.hpp"

namespace tarvex_core::domain::decomposition {

namespace {

constexpr std::string_view kCholeskyPanel = "Cholesky panel factorisation";

// The rows x cols panel (its leading cols x cols block checked already) factored in place.
Result<void> factor_lower(std::span<float> panel, std::size_t rows, std::size_t cols) {
    const auto done = omnar_ops::cholesky::factor_lower_in_place(
        panel, rows, cols, omnar_ops::Arithmetic::in_order);
    if (!done) {
        return dispatch_error(base::cat(kCholeskyPanel, " failed: pivot ", done.error().index,
                                        " is not positive (", float_text(done.error().value),
                                        "); matrix is not positive-definite"));
    }
    return {};
}

}  // namespace

Result<void> panel_cholesky_packed(std::span<float> block, std::size_t n) {
    TRY(detail::require_block_length(block.size(), n, n));
    TRY(detail::require_finite(block, kCholeskyPanel));
    return factor_lower(block, n, n);
}

Result<void> factor_cholesky_panel(std::span<float> panel, std::size_t nb, std::size_t below) {
    base::fatal_unless(panel.size() >= nb * nb,
                       "invariant: Cholesky panel holds its diagonal block");
    base::fatal_unless(panel.size() >= (nb + below) * nb,
                       "invariant: Cholesky panel holds the rows below its block");
    // The scan covers the diagonal block alone, as panel_cholesky_packed's does.
    TRY(detail::require_finite(panel.first(nb * nb), kCholeskyPanel));
    return factor_lower(panel.first((nb + below) * nb), nb + below, nb);
}

}  // namespace tarvex_core::domain::decomposition
