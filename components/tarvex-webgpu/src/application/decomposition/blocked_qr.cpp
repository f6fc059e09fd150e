// The blocked QR's loop: per 32-column block one read-back of the whole column block (rows above
// the diagonal hold R entries of earlier updates, kept in the packed result), the host panel
// factorization, one write-back of R's rows from the diagonal down and one Householder dispatch,
// both recorded in front of the next block's read-back: one submission per block.
// The first block is gathered straight from the input; the copy into the working buffer is
// queued right after that read-back, so it sees the input as it was.
#include "tarvex_webgpu/application/decomposition/blocked_qr.hpp"

#include <algorithm>

#include "application/decomposition/blocked_common.hpp"
#include "application/decomposition/householder_update.hpp"
#include "application/decomposition/region/region_batch.hpp"
#include "application/decomposition/trailing_pass.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/domain/decomposition.hpp"
#include "tarvex_core/planning.hpp"

namespace tarvex_webgpu::decomposition::qr {

namespace panels = tarvex_core::domain::decomposition;

namespace {

constexpr std::size_t kBlock = 32;

Result<void> check_operand(DeviceView<2> a) {
    const auto [m, n] = a.layout.shape;
    if (m < n)
        return tarvex_core::dispatch_error(
            base::cat("QR requires m ≥ n, got shape [", m, ", ", n, "]"));
    TRY(a.validate());
    return panels::require_dense_operand("QR", a.layout);
}

// Reflector j of a factored p x w panel: its head, then the tail under the diagonal of column j.
void collect_reflectors(std::span<const float> panel, std::size_t p, std::size_t w,
                        std::span<const float> heads, std::vector<float>& vectors,
                        std::vector<std::size_t>& offsets) {
    vectors.clear();
    offsets.clear();
    for (std::size_t j = 0; j < w; ++j) {
        offsets.push_back(vectors.size());
        vectors.push_back(heads[j]);
        for (std::size_t i = j + 1; i < p; ++i) vectors.push_back(panel[i * w + j]);
    }
}

}  // namespace

Result<GpuQrDecomposition> qr_decompose_blocked(const WebGpuDevice& device, DeviceView<2> a) {
    TRY(check_operand(a));
    const auto [m, n] = a.layout.shape;
    if (m == 0 || n == 0) {
        auto empty = TRY(device.alloc_zeroed_with_hint<float>(0, PlacementHint::none()));
        return GpuQrDecomposition{omnar_ops::QrDecomposition{{}, {}, {}, m, n}, std::move(empty), m,
                                  n};
    }

    auto working = TRY(device.alloc_zeroed_with_hint<float>(m * n, PlacementHint::none()));
    const std::size_t b = std::min(n, kBlock);

    omnar_ops::QrDecomposition host{std::vector<float>(m * n, 0.0F), {}, {}, m, n};
    host.heads.reserve(n);
    host.tau.reserve(n);
    std::vector<float> panel;
    std::vector<float> vectors;
    std::vector<std::size_t> offsets;
    panel.reserve(m * b);
    vectors.reserve(m * b);
    offsets.reserve(b);

    auto update = TRY(detail::HouseholderUpdate::create(device, working, m, b));
    auto compact = TRY(device.alloc_zeroed_with_hint<float>(m * b, PlacementHint::none()));

    detail::PassBatch passes;  // the previous block's passes, submitted with the next read-back
    for (std::size_t k = 0; k < n; k += b) {
        const std::size_t w = std::min(n - k, b);
        const std::size_t t = n - k - w;
        const std::size_t p = m - k;
        const WebGpuBuffer<float>& source = k == 0 ? a.buffer : working;
        TRY(region::download_matrix_region_compact_after(device, source, compact, {n, 0, k, m, w},
                                                         panel, passes));
        if (k == 0) {
            auto bytes = TRY(WebGpuDevice::byte_size<float>(m * n));
            TRY(detail::copy_buffer(device, a.buffer.buffer, working.buffer, bytes,
                                    "tarvex-qr-copy"));
        }

        const std::span<float> rows = std::span<float>(panel).subspan(k * w);
        auto reflectors = TRY(panels::panel_qr_packed(rows, p, w));
        host.heads.insert(host.heads.end(), reflectors.heads.begin(), reflectors.heads.end());
        host.tau.insert(host.tau.end(), reflectors.betas.begin(), reflectors.betas.end());
        for (std::size_t i = 0; i < m; ++i) {
            std::copy_n(panel.begin() + static_cast<std::ptrdiff_t>(i * w), w,
                        host.qr.begin() + static_cast<std::ptrdiff_t>(i * n + k));
        }
        collect_reflectors(rows, p, w, reflectors.heads, vectors, offsets);

        // The device keeps R alone: the reflector tails become zeros there.
        for (std::size_t i = 1; i < p; ++i) {
            std::fill_n(rows.begin() + static_cast<std::ptrdiff_t>(i * w), std::min(i, w), 0.0F);
        }
        TRY(region::add_matrix_region_write(device, working, compact, rows, {n, k, k, p, w},
                                            passes));
        if (t == 0) break;
        TRY(update.add({vectors, offsets, reflectors.betas}, p, w, t, n, k, passes));
    }
    TRY(passes.submit(device, "tarvex-qr-last-block"));
    return GpuQrDecomposition{std::move(host), std::move(working), m, n};
}

}  // namespace tarvex_webgpu::decomposition::qr
