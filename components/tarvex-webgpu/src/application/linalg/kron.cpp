// The Kronecker product: checks, then one pass, each invocation down a run of one output column.
#include "application/linalg/matrix_kernels.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::linalg {

Result<void> kron_into(const WebGpuDevice& device, const WebGpuBuffer<float>& a, const omnar::Layout<2>& a_layout,
                       const WebGpuBuffer<float>& b, const omnar::Layout<2>& b_layout, const WebGpuBuffer<float>& out,
                       const omnar::Layout<2>& out_layout) {
    auto shape = TRY(kron_output_shape(a_layout.shape, b_layout.shape));
    if (auto checked = detail::check_into_operands("Kronecker output shape mismatch", out_layout.shape == shape,
                                                   "Kronecker", a, a_layout, b, b_layout, out, out_layout);
        !checked) {
        return checked;
    }
    const auto [rows, cols] = shape;
    if (rows == 0 || cols == 0) return {};

    return detail::submit_operand_pass(device, &detail::kron_pipeline, "tarvex-kron", detail::kKronRows, a, a_layout, b,
                                       b_layout, out, out_layout);
}

Result<WebGpuBuffer<float>> kron(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                 const omnar::Layout<2>& a_layout, const WebGpuBuffer<float>& b,
                                 const omnar::Layout<2>& b_layout) {
    return detail::into_new_output<2>(device, kron_output_shape(a_layout.shape, b_layout.shape),
                                      [&](const WebGpuBuffer<float>& out, const omnar::Layout<2>& out_layout) {
                                          return kron_into(device, a, a_layout, b, b_layout, out, out_layout);
                                      });
}

}  // namespace tarvex_webgpu::linalg
