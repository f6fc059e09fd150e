// y = Op(x): the "tarvex-unary" launcher and its pipeline, instantiated for the eight unary
// operations.
#include "application/elementwise/kernels.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::elementwise {

namespace {

// Launches the operation into an output the caller supplies. The same n sets the workgroup count
// and the kernel shape, so the two must stay in step: n = 12 takes the vec4 kernel at 8 elements
// per invocation, n = 10 the f32 kernel at 4.
template <ops::UnaryOp Op>
Result<void> unary_elementwise_into(const WebGpuDevice& device, const WebGpuBuffer<float>& input,
                                    const WebGpuBuffer<float>& out) {
    const std::size_t n = input.len;
    TRY(check_output(out, n, {{&input, "unary"}}));
    // Follows the output check, so an output of the wrong length is an error even for an empty
    // input.
    if (n == 0) return {};
    auto groups = TRY(workgroups_for(n));
    auto kernel = TRY(pipeline_for<UnaryKernel, UnaryVec4Kernel, Op>(
        device, n, unary_elementwise_wgsl, unary_elementwise_vec4_wgsl, kUnaryLabel));
    const WGPUBindGroupEntry entries[] = {pipeline::whole(0, input.buffer),
                                          pipeline::whole(1, out.buffer)};
    return encode_elementwise(device, kernel, kUnaryLabel, entries, groups);
}

}  // namespace

template <ops::UnaryOp Op>
Result<gpu::ComputePipeline> unary_pipeline(const WebGpuDevice& device) {
    // Takes no element count, so it gives the f32 shape, which serves any length; it shares its
    // cache entry with launches whose count is not a multiple of 4.
    return kernel_pipeline<UnaryKernel<Op>, Op>(device, unary_elementwise_wgsl, kUnaryLabel);
}

template <ops::UnaryOp Op>
Result<WebGpuBuffer<float>> unary_elementwise(const WebGpuDevice& device,
                                              const WebGpuBuffer<float>& input) {
    // Checking the input covers the output too, which has the same number of f32 elements.
    TRY(check_operands(device, {&input}));
    auto out = TRY(device.alloc_zeroed_with_hint<float>(input.len, PlacementHint::none()));
    TRY(unary_elementwise_into<Op>(device, input, out));
    return out;
}

#define TARVEX_UNARY(Op)                                                                 \
    template Result<gpu::ComputePipeline> unary_pipeline<ops::Op>(const WebGpuDevice&);  \
    template Result<WebGpuBuffer<float>> unary_elementwise<ops::Op>(const WebGpuDevice&, \
                                                                    const WebGpuBuffer<float>&);
TARVEX_UNARY(AbsOp)
TARVEX_UNARY(CosOp)
TARVEX_UNARY(ExpOp)
TARVEX_UNARY(LnOp)
TARVEX_UNARY(NegOp)
TARVEX_UNARY(RecipOp)
TARVEX_UNARY(SinOp)
TARVEX_UNARY(SqrtOp)
#undef TARVEX_UNARY

}  // namespace tarvex_webgpu::elementwise
