// The host-routed factorizations: Hessenberg, Bunch-Kaufman, real Schur, full-pivot LU,
// column-pivoted QR and bidiagonalization.
#include "application/decomposition/host_routed/host_route.hpp"
#include "omnar/text.hpp"
#include "omnar_ops/bidiagonal.hpp"
#include "omnar_ops/bunch_kaufman.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "omnar_ops/schur.hpp"
#include "tarvex_webgpu/application/host_routed.hpp"

namespace tarvex_webgpu::decomposition {

namespace hessenberg {

Result<GpuHessenbergFactors> hessenberg(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                        const omnar::Layout<2>& layout) {
    auto n = detail::square_operand(layout, a.len);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) {
        auto empty = detail::empty_buffers<2>(device);
        if (!empty) return std::unexpected(std::move(empty.error()));
        return GpuHessenbergFactors{0, std::move((*empty)[0]), std::move((*empty)[1])};
    }
    auto host = detail::run_on_host(device, a, layout, "Hessenberg reduction failed: ",
                                    [](const omnar::ArrayView& view) { return omnar_ops::hessenberg::hessenberg(view); });
    if (!host) return std::unexpected(std::move(host.error()));
    auto factors = detail::upload_all<2>(device, {host->q.storage(), host->h.storage()});
    if (!factors) return std::unexpected(std::move(factors.error()));
    return GpuHessenbergFactors{*n, std::move((*factors)[0]), std::move((*factors)[1])};
}

}  // namespace hessenberg

namespace bunch_kaufman {

Result<GpuBunchKaufmanDecomposition> bunch_kaufman(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                                   const omnar::Layout<2>& layout) {
    auto n = detail::square_operand(layout, a.len);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) {
        auto empty = detail::empty_buffers<2>(device);
        if (!empty) return std::unexpected(std::move(empty.error()));
        return GpuBunchKaufmanDecomposition{{}, std::move((*empty)[0]), std::move((*empty)[1]), 0};
    }
    auto host = detail::run_on_host(device, a, layout, "Bunch-Kaufman decomposition failed: ", [](const omnar::ArrayView& view) {
        return omnar_ops::bunch_kaufman::decompose::factor(view);
    });
    if (!host) return std::unexpected(std::move(host.error()));
    const omnar::Array<2> l = host->l();
    const omnar::Array<2> d = host->d();
    auto factors = detail::upload_all<2>(device, {l.storage(), d.storage()});
    if (!factors) return std::unexpected(std::move(factors.error()));
    return GpuBunchKaufmanDecomposition{std::move(host->perm), std::move((*factors)[0]), std::move((*factors)[1]), *n};
}

}  // namespace bunch_kaufman

namespace schur {

Result<GpuSchurFactors> schur(const WebGpuDevice& device, const WebGpuBuffer<float>& a, const omnar::Layout<2>& layout) {
    auto n = detail::square_operand(layout, a.len);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) {
        auto empty = detail::empty_buffers<2>(device);
        if (!empty) return std::unexpected(std::move(empty.error()));
        return GpuSchurFactors{0, std::move((*empty)[0]), std::move((*empty)[1])};
    }
    auto host = detail::run_on_host(device, a, layout, "Schur decomposition failed: ",
                                    [](const omnar::ArrayView& view) { return omnar_ops::schur::schur(view); });
    if (!host) return std::unexpected(std::move(host.error()));
    const omnar::Array<2> q = host->q();
    const omnar::Array<2> t = host->t();
    auto factors = detail::upload_all<2>(device, {q.storage(), t.storage()});
    if (!factors) return std::unexpected(std::move(factors.error()));
    return GpuSchurFactors{*n, std::move((*factors)[0]), std::move((*factors)[1])};
}

}  // namespace schur

namespace full_piv_lu {

Result<GpuFullPivLuDecomposition> full_piv_lu(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                              const omnar::Layout<2>& layout) {
    auto n = detail::square_operand(layout, a.len);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) {
        auto empty = detail::empty_buffers<1>(device);
        if (!empty) return std::unexpected(std::move(empty.error()));
        return GpuFullPivLuDecomposition{{}, {}, std::nullopt, std::move((*empty)[0]), 0, 0};
    }
    auto host = detail::run_on_host(device, a, layout, "FullPivLU decomposition failed: ", [](const omnar::ArrayView& view) {
        return omnar_ops::full_piv_lu::decompose::factor(view);
    });
    if (!host) return std::unexpected(std::move(host.error()));
    auto factors = detail::upload_all<1>(device, {host->lu});
    if (!factors) return std::unexpected(std::move(factors.error()));
    const std::size_t rank = host->rank;
    return GpuFullPivLuDecomposition{host->row_perm, host->col_perm, std::move(*host), std::move((*factors)[0]), rank, *n};
}

}  // namespace full_piv_lu

namespace col_piv_qr {

Result<GpuColPivQrDecomposition> col_piv_qr(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                            const omnar::Layout<2>& layout) {
    if (auto fits = detail::storage_operand(layout, a.len); !fits) return std::unexpected(std::move(fits.error()));
    const auto [m, n] = layout.shape;
    if (m == 0 || n == 0) {
        auto empty = detail::empty_buffers<2>(device);
        if (!empty) return std::unexpected(std::move(empty.error()));
        return GpuColPivQrDecomposition{{}, std::nullopt, std::move((*empty)[0]), std::move((*empty)[1]), 0, m, n};
    }
    auto host = detail::run_on_host(device, a, layout, "ColPivQR decomposition failed: ", [](const omnar::ArrayView& view) {
        return omnar_ops::col_piv_qr::decompose::factor(view);
    });
    if (!host) return std::unexpected(std::move(host.error()));
    const omnar::Array<2> q = host->q();
    const omnar::Array<2> r = host->r();
    auto factors = detail::upload_all<2>(device, {q.storage(), r.storage()});
    if (!factors) return std::unexpected(std::move(factors.error()));
    const std::size_t rank = host->rank;
    return GpuColPivQrDecomposition{host->perm,  std::move(*host), std::move((*factors)[0]), std::move((*factors)[1]),
                                    rank,        m,                n};
}

}  // namespace col_piv_qr

namespace bidiagonal {

Result<GpuBidiagonalFactors> bidiagonalize(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                           const omnar::Layout<2>& layout) {
    const auto [m, n] = layout.shape;
    if (m < n) {
        return tarvex_core::dispatch_error(omnar::cat("Bidiagonalization requires m ≥ n, got shape [", m, ", ", n, "]"));
    }
    if (n == 0) {
        auto empty = detail::empty_buffers<3>(device);
        if (!empty) return std::unexpected(std::move(empty.error()));
        return GpuBidiagonalFactors{m, 0, std::move((*empty)[0]), std::move((*empty)[1]), std::move((*empty)[2])};
    }
    if (auto fits = detail::storage_operand(layout, a.len); !fits) return std::unexpected(std::move(fits.error()));
    auto host = detail::run_on_host(device, a, layout, "Bidiagonalization failed: ",
                                    [](const omnar::ArrayView& view) { return omnar_ops::bidiagonal::bidiagonalize(view); });
    if (!host) return std::unexpected(std::move(host.error()));
    auto factors = detail::upload_all<3>(device, {host->u.storage(), host->b.storage(), host->v.storage()});
    if (!factors) return std::unexpected(std::move(factors.error()));
    return GpuBidiagonalFactors{m, n, std::move((*factors)[0]), std::move((*factors)[1]), std::move((*factors)[2])};
}

}  // namespace bidiagonal

}  // namespace tarvex_webgpu::decomposition
