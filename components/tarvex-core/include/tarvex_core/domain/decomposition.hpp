// The host side of the blocked GPU decompositions: the checks every decomposition makes on its
// operand first, the in-place factorizations of the narrow panels that are brought to the host
// between GPU trailing updates (LU with partial pivoting, Householder QR, lower Cholesky), and
// the split of a packed LU into its two factors.
//
// Every routine works on plain float32 slices holding a block packed row-major without padding
// (element (i, j) of an r x c block at index i * c + j), in float32 arithmetic with the terms of
// each sum in ascending index order, so results are fixed bit for bit. Nothing here touches the
// GPU, waits or allocates beyond its small result vectors; every routine may run on any thread.
// Failures are TarvexError values; after one the block is partly factored and must be
// discarded. A slice shorter than its caller's contract is a fatal assertion, not an error.
// Indices in messages are local to the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "omnar/layout.hpp"
#include "tarvex_core/error.hpp"

namespace tarvex_core::domain::decomposition {

// ---- operand checks ---------------------------------------------------------------------------

// n of a square operand whose layout fits its storage. Dispatch "Decomposition requires a
// square matrix, got shape [r, c]"; then, unless n = 0, "layout rejected: <array error>".
Result<std::size_t> validate_square_operand(const omnar::Layout<2>& layout,
                                            std::size_t storage_len);

// Refuses anything but a dense, C-contiguous, zero-offset layout (an axis of extent 1 may have
// any stride); `operation` ("LU", "cholesky" or "QR") opens the message.
Result<void> require_dense_operand(std::string_view operation, const omnar::Layout<2>& layout);

// ---- LU ---------------------------------------------------------------------------------------

// Partial-pivoting LU of the rows x cols `panel` (rows >= cols) in place, LAPACK's unblocked
// getf2: at step j the pivot is the largest magnitude among rows j..rows-1 of column j (ties
// keep the upper row), whole rows are exchanged, the multipliers replace the entries under the
// pivot and the rest of the panel takes the rank-one update. L is left strictly below the
// diagonal (unit diagonal implied), U on and above, for the row-permuted panel. Entry j of the
// pivot list is the row exchanged with row j at step j (j itself when none).
Result<std::vector<std::size_t>> panel_lu_packed(std::span<float> panel, std::size_t rows,
                                                 std::size_t cols);

// The square n x n block: the panel as tall as it is wide.
Result<std::vector<std::size_t>> panel_lu_packed(std::span<float> block, std::size_t n);

// The host steps of the blocked LU for the block column at row and column k of a `width` x
// `width` matrix, nb columns wide with `below` rows under its diagonal block. Blocked LU with
// partial pivoting: each pivot is searched over the whole remaining column, and the caller
// applies the returned interchanges to the rest of those rows (left and right of the panel)
// before it reads the band.
//
// factor_lu_panel: `panel` holds rows k..width-1 of columns k..k+nb-1 (stride nb) and is
// factored in place (L11 and U11 in its first nb rows, L21 under them). The whole matrix's row
// `permutation` (indexed at k + local row) and `sign` are updated only once the panel is
// factored. Returns the interchanges: entry j is the panel row exchanged with row j.
Result<std::vector<std::size_t>> factor_lu_panel(std::span<float> panel, std::size_t k,
                                                 std::size_t nb, std::size_t below,
                                                 std::span<std::size_t> permutation,
                                                 std::int8_t& sign);

// solve_lu_band: `band` holds rows k..k+nb-1 with all `width` columns, already interchanged;
// U12 = L11^-1 A12 replaces its columns right of the block, and the factored block of `panel`
// its columns k..k+nb-1, so that it holds the finished rows of the packed LU.
void solve_lu_band(std::span<const float> panel, std::span<float> band, std::size_t k,
                   std::size_t nb, std::size_t width);

// ---- QR ---------------------------------------------------------------------------------------

// The reflectors of a QR panel: H_j = I - betas[j] v_j v_j^T on rows j.. of the panel, with
// v_j = (heads[j], tail below the diagonal of column j in the packed panel).
struct PanelReflectors {
    std::vector<float> heads;
    std::vector<float> betas;
};

// Householder QR of the m x n panel (m >= n) in place: R on and above the diagonal, the
// reflector tails below it.
Result<PanelReflectors> panel_qr_packed(std::span<float> panel, std::size_t m, std::size_t n);

// ---- Cholesky ---------------------------------------------------------------------------------

// Lower Cholesky of the n x n `block` in place, from its lower triangle; the upper triangle
// becomes exactly zero.
Result<void> panel_cholesky_packed(std::span<float> block, std::size_t n);

// The host step of the blocked Cholesky: `panel` holds the nb x nb diagonal block followed by
// the `below` rows under it (stride nb); the block becomes L11 and the rows L21 = A21 L11^-T.
Result<void> factor_cholesky_panel(std::span<float> panel, std::size_t nb, std::size_t below);

// ---- packed LU --------------------------------------------------------------------------------

struct LuFactors {
    std::vector<float> l;  // n x n, unit lower triangular
    std::vector<float> u;  // n x n, upper triangular
};

// The two factors of a packed n x n LU; LengthMismatch (n * n, length) otherwise.
Result<LuFactors> split_packed_lu(std::span<const float> packed, std::size_t n);

}  // namespace tarvex_core::domain::decomposition
