// The pseudo-inverse and the matrix exponential of a device matrix, computed on the host by the
// route of the host-routed decompositions.
#include "application/decomposition/host_routed/host_route.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "omnar_ops/exponential.hpp"
#include "omnar_ops/pseudoinverse.hpp"
#include "tarvex_webgpu/application/linalg/host_matrix_functions.hpp"

namespace tarvex_webgpu::linalg {

namespace host_route = decomposition::detail;

namespace {

// One buffer of the host's array, or an empty one.
Result<WebGpuBuffer<float>> upload_or_empty(const WebGpuDevice& device,
                                            const std::optional<omnar::Array<2>>& host) {
    auto factor = TRY(host_route::upload_factors<1>(device, host, [](const omnar::Array<2>& x) {
        return std::array<std::span<const float>, 1>{x.storage()};
    }));
    return std::move(factor[0]);
}

}  // namespace

Result<WebGpuBuffer<float>> pinv(const WebGpuDevice& device, DeviceView<2> a) {
    const auto [m, n] = a.layout.shape;
    auto host = TRY(host_route::on_host(device, a, "Pseudoinverse failed: ", {{n, m}},
                                        omnar_ops::pseudoinverse::pinv));
    return upload_or_empty(device, host);
}

Result<WebGpuBuffer<float>> matexp(const WebGpuDevice& device, DeviceView<2> a) {
    const auto [rows, cols] = a.layout.shape;
    if (rows != cols) {
        return tarvex_core::dispatch_error(base::cat(
            "Matrix exponential requires square matrix, got shape [", rows, ", ", cols, "]"));
    }
    auto host = TRY(host_route::on_host(device, a, "Matrix exponential failed: ", {{rows, cols}},
                                        omnar_ops::exponential::matexp));
    return upload_or_empty(device, host);
}

}  // namespace tarvex_webgpu::linalg
