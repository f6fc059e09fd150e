// The host-routed spectral operations: general eigenvalues, the symmetric eigen-decomposition,
// the SVD and the singular values alone.
#include <algorithm>

#include "application/decomposition/host_routed/host_route.hpp"
#include "base/expected.hpp"
#include "omnar_ops/schur.hpp"
#include "tarvex_webgpu/application/decomposition/host_routed/host_routed.hpp"

namespace tarvex_webgpu::decomposition {

namespace {

// One buffer of the host's values, or an empty one.
template <class T>
Result<WebGpuBuffer<T>> upload_or_empty(const WebGpuDevice& device,
                                        const std::optional<std::vector<T>>& values) {
    // No values means an operand without elements. The caller still gets a buffer allocated on the
    // device, of length 0, and an allocation failure is reported like that of an upload.
    if (!values) return device.alloc_zeroed_with_hint<T>(0, PlacementHint::none());
    return device.upload_with_hint<T>(*values, PlacementHint::none());
}

}  // namespace

namespace eigen {

Result<WebGpuBuffer<pellor::Complex<float>>> eigenvalues(const WebGpuDevice& device,
                                                         DeviceView<2> a) {
    // One row of n values. The element size is passed explicitly because the eigenvalues are
    // complex, even for a real operand, and take more room than the float results of the other
    // routes.
    auto host = TRY(detail::square_on_host(device, a, "General eigenvalues failed: ",
                                           {{1, a.layout.shape[0], sizeof(pellor::Complex<float>)}},
                                           omnar_ops::schur::real_eigenvalues));
    return upload_or_empty(device, host);
}

Result<GpuSymmetricEigenDecomposition> symmetric_eigen_jacobi(const WebGpuDevice& device,
                                                              DeviceView<2> a) {
    const std::size_t n = a.layout.shape[0];
    // The host part starts with a 0 x 0 eigenvector matrix and no eigenvalues, which is what the
    // caller receives for n = 0.
    GpuSymmetricEigenDecomposition record{{{}, detail::empty_matrix()}, {}, {}, n};
    auto host = TRY(
        detail::square_on_host(device, a, "Symmetric eigendecomposition failed: ", {{1, n}, {n, n}},
                               omnar_ops::eigen::symmetric_eigen_jacobi));
    const bool computed = host.has_value();  // nothing is computed for n = 0
    // This move must come before the spans below are taken: they view the vectors inside
    // `record.host`, which stay in place through the upload.
    if (computed) record.host = *std::move(host);
    const std::array<std::span<const float>, 2> spans{
        std::span<const float>(record.host.eigenvalues), record.host.eigenvectors.storage()};
    // Makes the same choice as upload_factors, written out here because the host result has
    // already left its optional for the record.
    auto factors = TRY(computed ? detail::upload_all<2>(device, spans)
                                : detail::empty_buffers<2>(device));
    record.eigenvalues = std::move(factors[0]);
    record.eigenvectors = std::move(factors[1]);
    return record;
}

}  // namespace eigen

namespace svd {

// The result for an operand with a zero dimension: 0 x 0 host matrices, no singular values and
// three 0-byte buffers. The shape is kept, so a 0 x 5 operand still reports m = 0 and n = 5.
Result<GpuSvdDecomposition> svd_empty(const WebGpuDevice& device, std::size_t m, std::size_t n) {
    auto empty = TRY(detail::empty_buffers<3>(device));
    return GpuSvdDecomposition{{{}, detail::empty_matrix(), detail::empty_matrix()},
                               std::move(empty[0]),
                               std::move(empty[1]),
                               std::move(empty[2]),
                               m,
                               n};
}

Result<GpuSvdDecomposition> svd_decompose(const WebGpuDevice& device, DeviceView<2> a) {
    const auto [m, n] = a.layout.shape;
    // The factors are thin, with k columns each. A 6 x 4 operand has k = 4, so u takes 24 values,
    // v takes 16 and s takes 4.
    const std::size_t k = std::min(m, n);
    auto host =
        TRY(detail::on_host(device, a, "SVD decomposition failed: ", {{m, k}, {n, k}, {1, k}},
                            omnar_ops::bidiagonal_qr::svd_decompose));
    // Leaves before `*host` is moved from below, which needs a value. Past this line
    // upload_factors always takes its upload branch.
    if (!host) return svd_empty(device, m, n);
    // The buffers come in the order u, v, s, unlike the usual u, s, v; the record's initialisers
    // below rely on it.
    auto factors = TRY(detail::upload_factors<3>(device, host, [](const auto& f) {
        return std::array<std::span<const float>, 3>{f.u.storage(), f.v.storage(),
                                                     std::span<const float>(f.s)};
    }));
    // The host factors move into the record only now, as the upload reads them through spans.
    return GpuSvdDecomposition{std::move(*host),
                               std::move(factors[0]),
                               std::move(factors[1]),
                               std::move(factors[2]),
                               m,
                               n};
}

// Needs no square operand and forms no u or v, so just min(m, n) values are checked against the
// buffer limit: 4 for a 6 x 4 operand. An operand without elements gives an empty buffer.
Result<WebGpuBuffer<float>> singular_values(const WebGpuDevice& device, DeviceView<2> a) {
    auto host = TRY(detail::on_host(device, a, "Singular values failed: ",
                                    {{1, std::min(a.layout.shape[0], a.layout.shape[1])}},
                                    omnar_ops::bidiagonal_qr::singular_values));
    return upload_or_empty(device, host);
}

}  // namespace svd

}  // namespace tarvex_webgpu::decomposition
