// The blocked Cholesky's loop: per 64-column block one read-back, of the block's columns and the
// previous block's from the block's first row down, and one write-back of the diagonal block,
// with its host factorization between them; then on the device the solve of the rows under it
// (the host substitution's arithmetic) and one SYRK dispatch, all recorded in front of the next
// block's read-back: one submission per block. That read-back brings the solved rows, which are
// final, into the host's L. At the end the host's L, with its exactly zero upper triangle, is
// written over the whole device matrix, whose upper triangle still holds the input (so the last
// diagonal block needs no write-back of its own).
#include "tarvex_webgpu/application/decomposition/blocked_cholesky.hpp"

#include <algorithm>

#include "application/decomposition/block_solve.hpp"
#include "application/decomposition/blocked_common.hpp"
#include "application/decomposition/region/region_batch.hpp"
#include "application/decomposition/syrk_update.hpp"
#include "base/expected.hpp"
#include "omnar_ops/cholesky.hpp"
#include "tarvex_core/domain/decomposition.hpp"

namespace tarvex_webgpu::decomposition::cholesky {

namespace panels = tarvex_core::domain::decomposition;

namespace {

constexpr std::size_t kBlock = 64;
static_assert(kBlock <= detail::kMaxBlockSolveWidth, "the panel solve holds a row's block columns");

Result<GpuCholeskyDecomposition> empty_cholesky(const WebGpuDevice& device) {
    auto empty = TRY(device.alloc_zeroed_with_hint<float>(0, PlacementHint::none()));
    auto host = omnar_ops::cholesky::cholesky_decompose(detail::empty_view());
    if (!host) return detail::host_failure("Cholesky decomposition failed: ", host.error());
    return GpuCholeskyDecomposition{std::move(*host), std::move(empty), 0};
}

}  // namespace

Result<GpuCholeskyDecomposition> cholesky_decompose_blocked(const WebGpuDevice& device,
                                                            DeviceView<2> a) {
    auto order = TRY(detail::square_dense_operand("cholesky", a));
    const std::size_t n = order;
    if (n == 0) return empty_cholesky(device);
    const std::size_t b = std::min(n, kBlock);
    // A read-back spans two blocks' columns.
    auto buffers =
        TRY(detail::square_blocked_buffers(device, a.buffer, n, 2 * b, "tarvex-cholesky-copy"));
    auto& [working, compact] = buffers;

    std::vector<float> l(n * n, 0.0F);
    std::vector<float> columns;
    std::vector<float> block;
    columns.reserve(n * 2 * b);
    block.reserve(b * b);
    detail::PassBatch passes;  // the previous block's passes, submitted with the next read-back

    for (std::size_t k = 0; k < n; k += b) {
        const std::size_t r = n - k;
        const std::size_t w = std::min(r, b);
        const std::size_t t = r - w;
        const std::size_t solved =
            k == 0 ? 0 : b;  // the previous block's columns, solved on the device
        const std::size_t width = solved + w;
        TRY(region::download_matrix_region_compact_after(
            device, working, compact, {n, k, k - solved, r, width}, columns, passes));
        for (std::size_t i = 0; i < r; ++i) {
            std::copy_n(columns.begin() + static_cast<std::ptrdiff_t>(i * width), solved,
                        l.begin() + static_cast<std::ptrdiff_t>((k + i) * n + k - solved));
        }
        block.resize(w * w);
        for (std::size_t i = 0; i < w; ++i) {
            std::copy_n(columns.begin() + static_cast<std::ptrdiff_t>(i * width + solved), w,
                        block.begin() + static_cast<std::ptrdiff_t>(i * w));
        }
        TRY(panels::factor_cholesky_panel(block, w, 0));
        for (std::size_t i = 0; i < w; ++i) {
            std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(i * w), w,
                        l.begin() + static_cast<std::ptrdiff_t>((k + i) * n + k));
        }
        if (t == 0) break;
        TRY(region::add_matrix_region_write(device, working, compact, block, {n, k, k, w, w},
                                            passes));
        TRY(detail::add_panel_solve(device, working, n, k, w, passes));
        TRY(detail::add_syrk_update(device, working, n, k, w, passes));
    }

    if (l.size() != working.len)
        return std::unexpected(TarvexError::length_mismatch(l.size(), working.len));
    TRY(device.write_sub_buffer<float>(working, 0, l));
    return GpuCholeskyDecomposition{
        {detail::square_factor(n, std::move(l)), n}, std::move(working), n};
}

}  // namespace tarvex_webgpu::decomposition::cholesky
