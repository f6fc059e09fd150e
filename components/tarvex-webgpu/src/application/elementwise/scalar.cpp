// z = Op(a, s): the "tarvex-scalar" launcher; the scalar travels in a pooled 4-byte uniform.
#include "application/elementwise/kernels.hpp"
#include "base/expected.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"

namespace tarvex_webgpu::elementwise {

namespace {

template <ops::BinaryOp Op>
Result<void> scalar_elementwise_into(const WebGpuDevice& device, const WebGpuBuffer<float>& input,
                                     float scalar, const WebGpuBuffer<float>& out) {
    const std::size_t n = input.len;
    TRY(check_output(out, n, {{&input, "scalar"}}));
    if (n == 0) return {};
    auto groups = TRY(workgroups_for(n));

    // Dropped after the submission below, which returns the buffer to the pool.
    auto guard = TRY(pool::uniform_record(device, scalar));

    auto kernel = TRY(pipeline_for<ScalarKernel, ScalarVec4Kernel, Op>(
        device, n, scalar_elementwise_wgsl, scalar_elementwise_vec4_wgsl, kScalarLabel));
    // Only the scalar's 4 bytes are bound: a larger pooled buffer could exceed the uniform
    // binding limit if bound whole.
    const WGPUBindGroupEntry entries[] = {pipeline::whole(0, input.buffer),
                                          pipeline::first_bytes(1, guard.buffer(), sizeof(float)),
                                          pipeline::whole(2, out.buffer)};
    return encode_elementwise(device, kernel, kScalarLabel, entries, groups);
}

}  // namespace

template <ops::BinaryOp Op>
Result<WebGpuBuffer<float>> scalar_elementwise(const WebGpuDevice& device,
                                               const WebGpuBuffer<float>& input, float scalar) {
    TRY(check_operands(device, {&input}));
    auto out = TRY(device.alloc_zeroed_with_hint<float>(input.len, PlacementHint::none()));
    TRY(scalar_elementwise_into<Op>(device, input, scalar, out));
    return out;
}

#define TARVEX_SCALAR(Op)                                             \
    template Result<WebGpuBuffer<float>> scalar_elementwise<ops::Op>( \
        const WebGpuDevice&, const WebGpuBuffer<float>&, float);
TARVEX_SCALAR(AddOp)
TARVEX_SCALAR(SubOp)
TARVEX_SCALAR(MulOp)
TARVEX_SCALAR(DivOp)
TARVEX_SCALAR(PowOp)
TARVEX_SCALAR(ReflectedDivOp)
TARVEX_SCALAR(ReflectedPowOp)
#undef TARVEX_SCALAR

}  // namespace tarvex_webgpu::elementwise
