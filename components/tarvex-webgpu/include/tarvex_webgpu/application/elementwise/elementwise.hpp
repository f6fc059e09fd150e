// Element-wise kernels on flat float32 device buffers: y = op(x), z = op(a, b), z = op(a, s).
//
// Each call allocates a zero-filled output of the input's length, records one compute pass of
// 256-invocation workgroups, each invocation covering several consecutive elements, submits it
// and returns the output without waiting for the GPU.
// Shapes play no part: buffers are element sequences of equal length, with no broadcasting.
// An empty input returns an empty output and touches neither the cache nor the queue.
#pragma once

#include <span>

#include "tarvex_core/ops.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::elementwise {

namespace ops = tarvex_core::ops;

inline constexpr std::uint32_t kElementwiseWorkgroupSize = 256;

// y[i] = Op(input[i]) for AbsOp, CosOp, ExpOp, LnOp, NegOp, RecipOp, SinOp, SqrtOp.
template <ops::UnaryOp Op>
Result<WebGpuBuffer<float>> unary_elementwise(const WebGpuDevice& device,
                                              const WebGpuBuffer<float>& input);

// z[i] = Op(lhs[i], rhs[i]) for AddOp, SubOp, MulOp, DivOp, PowOp; LengthMismatch (lhs, rhs)
// when the lengths differ.
template <ops::BinaryOp Op>
Result<WebGpuBuffer<float>> binary_elementwise(const WebGpuDevice& device,
                                               const WebGpuBuffer<float>& lhs,
                                               const WebGpuBuffer<float>& rhs);

// z[i] = Op(input[i], scalar) for the five binary operations, and z[i] = scalar / input[i] and
// scalar ** input[i] for ReflectedDivOp and ReflectedPowOp (s - a is composed by the caller as
// NegOp then scalar AddOp, which is exact).
template <ops::BinaryOp Op>
Result<WebGpuBuffer<float>> scalar_elementwise(const WebGpuDevice& device,
                                               const WebGpuBuffer<float>& input, float scalar);

// The cached "tarvex-unary" pipeline of Op (binding 0 read, binding 1 written), for callers that
// bind their own buffers in the same layout: any lengths; one workgroup covers 1024 elements.
template <ops::UnaryOp Op>
Result<gpu::ComputePipeline> unary_pipeline(const WebGpuDevice& device);

// The submission step shared by the three kernels: bind `entries`, one pass of `workgroups`
// workgroups (spread over a second grid dimension beyond the device's per-dimension limit),
// submit.
Result<void> encode_elementwise(const WebGpuDevice& device, const gpu::ComputePipeline& pipeline,
                                std::string_view label, std::span<const WGPUBindGroupEntry> entries,
                                std::uint32_t workgroups);

}  // namespace tarvex_webgpu::elementwise
