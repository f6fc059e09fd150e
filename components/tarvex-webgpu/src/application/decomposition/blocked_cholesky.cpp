// The blocked Cholesky's loop: per 64-column block one read-back and one write-back of the
// diagonal block, its host factorization between them, then on the device the solve of the rows
// under it (the host substitution's arithmetic) and one SYRK dispatch; the next block's
// read-back awaits the updates. The device ends holding L in its lower triangle (the upper one
// still holds the input): one read-back gives the host L, whose zeroed upper triangle is then
// written over the device's.
#include "tarvex_webgpu/application/blocked_cholesky.hpp"

#include <algorithm>

#include "application/decomposition/blocked_common.hpp"
#include "application/decomposition/cholesky_panel_solve.hpp"
#include "application/decomposition/syrk_update.hpp"
#include "omnar_ops/cholesky.hpp"
#include "tarvex_core/domain/decomposition.hpp"
#include "tarvex_webgpu/application/region.hpp"

namespace tarvex_webgpu::decomposition::cholesky {

namespace panels = tarvex_core::domain::decomposition;

namespace {

constexpr std::size_t kBlock = 64;
static_assert(kBlock <= detail::kMaxPanelSolveWidth, "the panel solve holds a row's block columns");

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

    std::vector<float> block;
    block.reserve(b * b);

    for (std::size_t k = 0; k < n; k += b) {
        const std::size_t w = std::min(n - k, b);
        const std::size_t t = n - k - w;
        const region::MatrixRegion block_region{n, k, k, w, w};
        if (auto read = region::download_matrix_region_compact_into(device, working, compact, block_region, block);
            !read) {
            return std::unexpected(std::move(read.error()));
        }
        if (auto factored = panels::factor_cholesky_panel(block, w, 0); !factored) {
            return std::unexpected(std::move(factored.error()));
        }
        if (auto written = region::write_matrix_region_compact_reusable(device, working, compact, block, block_region);
            !written) {
            return std::unexpected(std::move(written.error()));
        }
        if (t != 0) {
            if (auto solved = detail::submit_panel_solve(device, working, n, k, w); !solved) {
                return std::unexpected(std::move(solved.error()));
            }
            if (auto updated = detail::submit_syrk_update(device, working, n, k, w); !updated) {
                return std::unexpected(std::move(updated.error()));
            }
        }
    }

    std::vector<float> l(n * n);
    auto bytes = WebGpuDevice::byte_size<float>(l.size());
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto read = device.stage_and_read<float>(working.buffer, *bytes, *bytes, l); !read) {
        return std::unexpected(std::move(read.error()));
    }
    // The updates only ever touched the lower triangle: the device's upper one still holds the input.
    for (std::size_t i = 0; i < n; ++i) std::fill_n(l.begin() + static_cast<std::ptrdiff_t>(i * n + i + 1), n - i - 1, 0.0F);
    if (l.size() != working.len) return std::unexpected(TarvexError::length_mismatch(l.size(), working.len));
    if (auto written = device.write_sub_buffer<float>(working, 0, l); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return GpuCholeskyDecomposition{{detail::square_factor(n, std::move(l)), n}, std::move(working), n};
}

}  // namespace tarvex_webgpu::decomposition::cholesky
