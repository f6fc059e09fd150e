// z = Op(a, b): the "tarvex-elementwise" launcher for the five binary operations, and the
// submission step the three element-wise launchers share.
#include "application/elementwise/kernels.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::elementwise {

namespace {

// The length and output checks run before the test for zero elements, so a wrong output buffer is
// reported even for empty operands; only then does an empty operation succeed without a dispatch.
template <ops::BinaryOp Op>
Result<void> binary_elementwise_into(const WebGpuDevice& device, const WebGpuBuffer<float>& lhs,
                                     const WebGpuBuffer<float>& rhs,
                                     const WebGpuBuffer<float>& out) {
    const std::size_t n = lhs.len;
    if (rhs.len != n) return std::unexpected(TarvexError::length_mismatch(n, rhs.len));
    TRY(check_output(out, n, {{&lhs, "left"}, {&rhs, "right"}}));
    if (n == 0) return {};
    auto groups = TRY(workgroups_for(n));
    auto kernel = TRY(pipeline_for<BinaryKernel, BinaryVec4Kernel, Op>(
        device, n, binary_elementwise_wgsl, binary_elementwise_vec4_wgsl, kBinaryLabel));
    // The same three bindings serve both the scalar and the vec4 kernel, whichever pipeline_for
    // returns.
    const WGPUBindGroupEntry entries[] = {pipeline::whole(0, lhs.buffer),
                                          pipeline::whole(1, rhs.buffer),
                                          pipeline::whole(2, out.buffer)};
    return encode_elementwise(device, kernel, kBinaryLabel, entries, groups);
}

}  // namespace

// The result takes its length from `lhs` and is allocated before the two lengths are compared, so
// a mismatch is reported by binary_elementwise_into and the new buffer is dropped with the error.
template <ops::BinaryOp Op>
Result<WebGpuBuffer<float>> binary_elementwise(const WebGpuDevice& device,
                                               const WebGpuBuffer<float>& lhs,
                                               const WebGpuBuffer<float>& rhs) {
    TRY(check_operands(device, {&lhs, &rhs}));
    auto out = TRY(device.alloc_zeroed_with_hint<float>(lhs.len, PlacementHint::none()));
    TRY(binary_elementwise_into<Op>(device, lhs, rhs, out));
    return out;
}

// Turns a plain workgroup count into a grid for this device and submits it as a pass of its own,
// not as part of a batch.
Result<void> encode_elementwise(const WebGpuDevice& device, const gpu::ComputePipeline& kernel,
                                std::string_view label, std::span<const WGPUBindGroupEntry> entries,
                                std::uint32_t workgroups) {
    auto grid = TRY(pipeline::launch_grid(device, workgroups, kElementwiseWorkgroupSize));
    return pipeline::submit_compute_pass(device, kernel, label, entries, grid);
}

// The template's body is defined in this source, so callers elsewhere link against these explicit
// instantiations. A new operation needs its own line below; without one, a call from another
// source compiles against the declaration but fails to link.
#define TARVEX_BINARY(Op)                                             \
    template Result<WebGpuBuffer<float>> binary_elementwise<ops::Op>( \
        const WebGpuDevice&, const WebGpuBuffer<float>&, const WebGpuBuffer<float>&);
TARVEX_BINARY(AddOp)
TARVEX_BINARY(SubOp)
TARVEX_BINARY(MulOp)
TARVEX_BINARY(DivOp)
TARVEX_BINARY(PowOp)
#undef TARVEX_BINARY

}  // namespace tarvex_webgpu::elementwise
