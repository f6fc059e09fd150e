// The host-routed spectral operations: general eigenvalues, the symmetric eigen-decomposition,
// the SVD and the singular values alone.
#include "application/decomposition/host_routed/host_route.hpp"
#include "omnar_ops/schur.hpp"
#include "tarvex_webgpu/application/host_routed.hpp"

namespace tarvex_webgpu::decomposition {

namespace eigen {

Result<WebGpuBuffer<pellor::Complex<float>>> eigenvalues(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                                         const omnar::Layout<2>& layout) {
    auto n = detail::square_operand(layout, a.len);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return device.alloc_zeroed_with_hint<pellor::Complex<float>>(0, PlacementHint::none());
    auto host = detail::run_on_host(device, a, layout, "General eigenvalues failed: ",
                                    [](const omnar::ArrayView& view) { return omnar_ops::schur::real_eigenvalues(view); });
    if (!host) return std::unexpected(std::move(host.error()));
    return device.upload_with_hint<pellor::Complex<float>>(*host, PlacementHint::none());
}

Result<GpuSymmetricEigenDecomposition> symmetric_eigen_jacobi(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                                              const omnar::Layout<2>& layout) {
    auto n = detail::square_operand(layout, a.len);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) {
        auto empty = detail::empty_buffers<2>(device);
        if (!empty) return std::unexpected(std::move(empty.error()));
        return GpuSymmetricEigenDecomposition{{{}, detail::empty_matrix()}, std::move((*empty)[0]), std::move((*empty)[1]), 0};
    }
    auto host = detail::run_on_host(device, a, layout, "Symmetric eigendecomposition failed: ",
                                    [](const omnar::ArrayView& view) { return omnar_ops::eigen::symmetric_eigen_jacobi(view); });
    if (!host) return std::unexpected(std::move(host.error()));
    auto factors = detail::upload_all<2>(device, {host->eigenvalues, host->eigenvectors.storage()});
    if (!factors) return std::unexpected(std::move(factors.error()));
    return GpuSymmetricEigenDecomposition{std::move(*host), std::move((*factors)[0]), std::move((*factors)[1]), *n};
}

}  // namespace eigen

namespace svd {

Result<GpuSvdDecomposition> svd_empty(const WebGpuDevice& device, std::size_t m, std::size_t n) {
    auto empty = detail::empty_buffers<3>(device);
    if (!empty) return std::unexpected(std::move(empty.error()));
    return GpuSvdDecomposition{{{}, detail::empty_matrix(), detail::empty_matrix()},
                               std::move((*empty)[0]),
                               std::move((*empty)[1]),
                               std::move((*empty)[2]),
                               m,
                               n};
}

Result<GpuSvdDecomposition> svd_decompose(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                          const omnar::Layout<2>& layout) {
    if (auto fits = detail::storage_operand(layout, a.len); !fits) return std::unexpected(std::move(fits.error()));
    const auto [m, n] = layout.shape;
    if (m == 0 || n == 0) return svd_empty(device, m, n);
    auto host = detail::run_on_host(device, a, layout, "SVD decomposition failed: ",
                                    [](const omnar::ArrayView& view) { return omnar_ops::bidiagonal_qr::svd_decompose(view); });
    if (!host) return std::unexpected(std::move(host.error()));
    auto factors = detail::upload_all<3>(device, {host->u.storage(), host->v.storage(), host->s});
    if (!factors) return std::unexpected(std::move(factors.error()));
    return GpuSvdDecomposition{std::move(*host),       std::move((*factors)[0]), std::move((*factors)[1]),
                               std::move((*factors)[2]), m,                        n};
}

Result<WebGpuBuffer<float>> singular_values(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                            const omnar::Layout<2>& layout) {
    if (auto fits = detail::storage_operand(layout, a.len); !fits) return std::unexpected(std::move(fits.error()));
    if (layout.shape[0] == 0 || layout.shape[1] == 0) return device.alloc_zeroed_with_hint<float>(0, PlacementHint::none());
    auto host = detail::run_on_host(device, a, layout, "Singular values failed: ", [](const omnar::ArrayView& view) {
        return omnar_ops::bidiagonal_qr::singular_values(view);
    });
    if (!host) return std::unexpected(std::move(host.error()));
    return device.upload_with_hint<float>(*host, PlacementHint::none());
}

}  // namespace svd

}  // namespace tarvex_webgpu::decomposition
