// The pseudo-inverse and the matrix exponential of a device matrix, computed on the host by the
// route of the host-routed decompositions.
#include "application/decomposition/host_routed/host_route.hpp"
#include "omnar/text.hpp"
#include "omnar_ops/exponential.hpp"
#include "omnar_ops/pseudoinverse.hpp"
#include "tarvex_webgpu/application/host_routed.hpp"

namespace tarvex_webgpu::linalg {

namespace detail = decomposition::detail;

Result<WebGpuBuffer<float>> pinv(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                 const omnar::Layout<2>& layout) {
    if (auto fits = detail::storage_operand(layout, a.len); !fits) return std::unexpected(std::move(fits.error()));
    if (layout.shape[0] == 0 || layout.shape[1] == 0) return device.alloc_zeroed_with_hint<float>(0, PlacementHint::none());
    auto host = detail::run_on_host(device, a, layout, "Pseudoinverse failed: ",
                                    [](const omnar::ArrayView& view) { return omnar_ops::pseudoinverse::pinv(view); });
    if (!host) return std::unexpected(std::move(host.error()));
    return device.upload_with_hint<float>(host->storage(), PlacementHint::none());
}

Result<WebGpuBuffer<float>> matexp(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                   const omnar::Layout<2>& layout) {
    const auto [rows, cols] = layout.shape;
    if (rows != cols) {
        return tarvex_core::dispatch_error(
            omnar::cat("Matrix exponential requires square matrix, got shape [", rows, ", ", cols, "]"));
    }
    if (auto fits = detail::storage_operand(layout, a.len); !fits) return std::unexpected(std::move(fits.error()));
    if (rows == 0) return device.alloc_zeroed_with_hint<float>(0, PlacementHint::none());
    auto host = detail::run_on_host(device, a, layout, "Matrix exponential failed: ",
                                    [](const omnar::ArrayView& view) { return omnar_ops::exponential::matexp(view); });
    if (!host) return std::unexpected(std::move(host.error()));
    return device.upload_with_hint<float>(host->storage(), PlacementHint::none());
}

}  // namespace tarvex_webgpu::linalg
