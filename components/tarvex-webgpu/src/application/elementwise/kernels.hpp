// Shared by the three element-wise launchers: kernel identities, their WGSL, and the checks
// every launch makes before it touches the GPU.
#pragma once

#include <string>

#include "omnar/text.hpp"
#include "tarvex_webgpu/application/elementwise.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::elementwise {

// Kernel identities of the cache key: one type per (kernel, operation).
template <class Op> struct UnaryKernel {};
template <class Op> struct BinaryKernel {};
template <class Op> struct ScalarKernel {};

inline constexpr std::string_view kUnaryLabel = "tarvex-unary";
inline constexpr std::string_view kBinaryLabel = "tarvex-elementwise";
inline constexpr std::string_view kScalarLabel = "tarvex-scalar";

template <class Kernel, class Op>
Result<gpu::ComputePipeline> kernel_pipeline(const WebGpuDevice& device, std::string_view wgsl_template,
                                             std::string_view label) {
    return pipeline::cached_pipeline(device, pipeline::key_of<Kernel>(kWorkgroupSize), label, [&] {
        const std::string size = std::to_string(kWorkgroupSize);
        const std::string_view functions = UsesFloatMath<Op> ? std::string_view(float_math_wgsl) : std::string_view();
        return pipeline::fill_template(wgsl_template, {{"functions", functions},
                                                       {"element", "f32"},
                                                       {"workgroup_size", size},
                                                       {"expression", WgslExpression<Op>::text}});
    });
}

// Every operand is bound whole: one beyond the device's storage binding limit is refused before
// anything (the output included) is created.
inline Result<void> check_operands(const WebGpuDevice& device, std::initializer_list<const WebGpuBuffer<float>*> operands) {
    for (const WebGpuBuffer<float>* operand : operands) {
        if (auto fits = pipeline::check_binding_size(device, operand->byte_size(), false); !fits) return fits;
    }
    return {};
}

// The output checks of every launch: its length, then that it aliases no input.
inline Result<void> check_output(const WebGpuBuffer<float>& out, std::size_t n,
                                 std::initializer_list<std::pair<const WebGpuBuffer<float>*, std::string_view>> inputs) {
    if (out.len != n) return std::unexpected(TarvexError::length_mismatch(out.len, n));
    for (const auto& [input, name] : inputs) {
        if (same_buffer(out, *input)) {
            return tarvex_core::dispatch_error(omnar::cat("output buffer must not alias ", name, " input"));
        }
    }
    return {};
}

}  // namespace tarvex_webgpu::elementwise
