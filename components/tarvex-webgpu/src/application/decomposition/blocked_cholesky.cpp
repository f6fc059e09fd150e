// The blocked Cholesky's loop: per 64-column block one read-back and one write-back of the
// column panel, the host factorization between them, and one SYRK dispatch; the next block's
// read-back awaits the update.
#include "tarvex_webgpu/application/blocked_cholesky.hpp"

#include <algorithm>

#include "application/decomposition/blocked_common.hpp"
#include "application/decomposition/syrk_update.hpp"
#include "omnar_ops/cholesky.hpp"
#include "tarvex_core/domain/decomposition.hpp"
#include "tarvex_webgpu/application/region.hpp"

namespace tarvex_webgpu::decomposition::cholesky {

namespace panels = tarvex_core::domain::decomposition;

namespace {

constexpr std::size_t kBlock = 64;

Result<GpuCholeskyDecomposition> empty_cholesky(const WebGpuDevice& device) {
    auto empty = device.alloc_zeroed_with_hint<float>(0, PlacementHint::none());
    if (!empty) return std::unexpected(std::move(empty.error()));
    auto host = omnar_ops::cholesky::cholesky_decompose(detail::empty_view());
    if (!host) return detail::host_failure("Cholesky decomposition failed: ", host.error());
    return GpuCholeskyDecomposition{std::move(*host), std::move(*empty), 0};
}

}  // namespace

Result<GpuCholeskyDecomposition> cholesky_decompose_blocked(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                                            const omnar::Layout<2>& layout) {
    auto order = detail::square_dense_operand("cholesky", layout, a.len);
    if (!order) return std::unexpected(std::move(order.error()));
    const std::size_t n = *order;
    if (n == 0) return empty_cholesky(device);
    const std::size_t b = std::min(n, kBlock);
    auto buffers = detail::square_blocked_buffers(device, a, n, b, "tarvex-cholesky-copy");
    if (!buffers) return std::unexpected(std::move(buffers.error()));
    auto& [working, compact] = *buffers;

    std::vector<float> l(n * n, 0.0F);
    std::vector<float> panel;
    panel.reserve(n * b);

    for (std::size_t k = 0; k < n; k += b) {
        const std::size_t r = n - k;
        const std::size_t w = std::min(r, b);
        const std::size_t t = r - w;
        const region::MatrixRegion panel_region{n, k, k, r, w};
        if (auto read = region::download_matrix_region_compact_into(device, working, compact, panel_region, panel);
            !read) {
            return std::unexpected(std::move(read.error()));
        }
        if (auto factored = panels::factor_cholesky_panel(panel, w, t); !factored) {
            return std::unexpected(std::move(factored.error()));
        }
        for (std::size_t i = 0; i < r; ++i) {
            std::copy_n(panel.begin() + static_cast<std::ptrdiff_t>(i * w), w,
                        l.begin() + static_cast<std::ptrdiff_t>((k + i) * n + k));
        }
        if (auto written = region::write_matrix_region_compact_reusable(device, working, compact, panel, panel_region);
            !written) {
            return std::unexpected(std::move(written.error()));
        }
        if (t != 0) {
            if (auto updated = detail::submit_syrk_update(device, working, n, k, w); !updated) {
                return std::unexpected(std::move(updated.error()));
            }
        }
    }

    // The updates only ever touched the lower triangle: the upper one still holds the input.
    if (l.size() != working.len) return std::unexpected(TarvexError::length_mismatch(l.size(), working.len));
    if (auto written = device.write_sub_buffer<float>(working, 0, l); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return GpuCholeskyDecomposition{{detail::square_factor(n, std::move(l)), n}, std::move(working), n};
}

}  // namespace tarvex_webgpu::decomposition::cholesky
