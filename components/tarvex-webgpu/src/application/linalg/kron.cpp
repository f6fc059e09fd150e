// The Kronecker product: checks, then one pass, each invocation down a run of one output column.
#include "application/linalg/matrix_kernels.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::linalg {

Result<void> kron_into(const WebGpuDevice& device, DeviceView<2> a, DeviceView<2> b,
                       DeviceView<2> out) {
    // Each extent is the product of the operands' extents: 2 x 3 with 4 x 5 gives 8 x 15.
    auto shape = TRY(kron_output_shape(a.layout.shape, b.layout.shape));
    TRY(detail::check_into_operands("Kronecker output shape mismatch", out.layout.shape == shape,
                                    "Kronecker", a, b, out));
    const auto [rows, cols] = shape;
    // An empty product succeeds without a submission, but only once the operand checks have
    // passed.
    if (rows == 0 || cols == 0) return {};

    return detail::submit_operand_pass(device, &detail::kron_pipeline, "tarvex-kron",
                                       detail::kKronRows, a, b, out);
}

Result<WebGpuBuffer<float>> kron(const WebGpuDevice& device, DeviceView<2> a, DeviceView<2> b) {
    // The shape goes over as an unopened Result; kron_into derives it again and checks the new
    // output against it.
    return detail::into_new_output<2>(
        device, kron_output_shape(a.layout.shape, b.layout.shape),
        [&](DeviceView<2> out) { return kron_into(device, a, b, out); });
}

}  // namespace tarvex_webgpu::linalg
