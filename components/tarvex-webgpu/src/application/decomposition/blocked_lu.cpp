// The blocked LU with partial pivoting: per 64-column block the panel (every remaining row of
// the block's columns) is read back and factored on the host, each pivot searched over the whole
// remaining column; the factored panel is written back and its row interchanges are applied on
// the device to the columns left of it (earlier multipliers) and right of it; U12 is solved in
// place on the device (the host substitution's arithmetic) and one GEMM updates the trailing
// matrix. Those passes are recorded in front of the next panel's gather: one submission and one
// read-back per block.
//
// A block's rows are final once its interchanges are applied (later ones only reach rows below),
// so the device ends holding the packed factors, and one read-back at the end gives the host
// array.
#include "tarvex_webgpu/application/decomposition/blocked_lu.hpp"

#include <algorithm>
#include <numeric>

#include "application/decomposition/block_solve.hpp"
#include "application/decomposition/blocked_common.hpp"
#include "application/decomposition/gemm_update.hpp"
#include "application/decomposition/lu_row_exchange.hpp"
#include "application/decomposition/region/region_batch.hpp"
#include "base/expected.hpp"
#include "omnar_ops/lu.hpp"
#include "tarvex_core/domain/decomposition.hpp"

namespace tarvex_webgpu::decomposition::lu {

namespace panels = tarvex_core::domain::decomposition;

namespace {

constexpr std::size_t kBlock = 64;
static_assert(kBlock <= detail::kMaxRowExchanges,
              "one row-exchange record carries a block's interchanges");
static_assert(kBlock <= detail::kMaxBlockSolveWidth, "the band solve holds a block's rows");

Result<GpuLuDecomposition> empty_lu(const WebGpuDevice& device) {
    auto empty = TRY(device.alloc_zeroed_with_hint<float>(0, PlacementHint::none()));
    auto host = omnar_ops::lu::lu_decompose(detail::empty_view());
    if (!host) return detail::host_failure("LU decomposition failed: ", host.error());
    return GpuLuDecomposition{std::move(host->lu), std::move(host->perm), host->sign,
                              std::move(empty), 0};
}

}  // namespace

Result<GpuLuDecomposition> lu_decompose_blocked(const WebGpuDevice& device, DeviceView<2> a) {
    auto order = TRY(detail::square_dense_operand("LU", a));
    const std::size_t n = order;
    if (n == 0) return empty_lu(device);
    const std::size_t b = std::min(n, kBlock);
    auto buffers = TRY(detail::square_blocked_buffers(device, a.buffer, n, b, "tarvex-lu-copy"));
    auto& [working, compact] = buffers;

    std::vector<std::size_t> perm(n);
    std::iota(perm.begin(), perm.end(), std::size_t{0});
    std::int8_t sign = 1;
    std::vector<float> panel;
    panel.reserve(n * b);
    detail::PassBatch block;  // the previous block's passes, submitted with the next read-back

    for (std::size_t k = 0; k < n; k += b) {
        const std::size_t w = std::min(n - k, b);
        const std::size_t t = n - k - w;
        const region::MatrixRegion panel_region{n, k, k, n - k, w};
        TRY(region::download_matrix_region_compact_after(device, working, compact, panel_region,
                                                         panel, block));
        auto pivots = TRY(panels::factor_lu_panel(panel, k, w, t, perm, sign));
        TRY(region::add_matrix_region_write(device, working, compact, panel, panel_region,
                                            block));
        TRY(detail::add_row_exchanges(device, working, n, k, pivots, block));
        if (t == 0) break;
        TRY(detail::add_band_solve(device, working, n, k, w, block));
        TRY(detail::add_gemm_update(device, working, n, k, w, block));
    }

    std::vector<float> packed(n * n);
    auto bytes = TRY(WebGpuDevice::byte_size<float>(packed.size()));
    const auto last_block = [&](WGPUCommandEncoder encoder) { block.encode(encoder); };
    TRY(device.stage_and_read_after<float>(last_block, label::kDownload, working.buffer, bytes,
                                           bytes, packed));
    return GpuLuDecomposition{detail::square_factor(n, std::move(packed)), std::move(perm), sign,
                              std::move(working), n};
}

}  // namespace tarvex_webgpu::decomposition::lu
