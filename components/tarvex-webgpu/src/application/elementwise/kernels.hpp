// Shared by the three element-wise launchers: kernel identities, their WGSL, and the checks
// every launch makes before it touches the GPU.
#pragma once

#include <string>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_webgpu/application/elementwise/elementwise.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::elementwise {

// Kernel identities of the cache key: one type per (kernel, operation). Each kernel has two
// shapes: four elements per invocation over f32 views, for any element count, and two vec4s per
// invocation over vec4 views, for counts that are a multiple of 4 (a vec4 view cannot reach a
// tail of 1-3 elements, and a buffer under 16 bytes cannot be bound as one). Both apply the same
// scalar expression to every element. The vec4 shape is the faster: a quarter of the loads and
// their bounds checks.
template <class Op>
struct UnaryKernel {};
template <class Op>
struct BinaryKernel {};
template <class Op>
struct ScalarKernel {};
template <class Op>
struct UnaryVec4Kernel {};
template <class Op>
struct BinaryVec4Kernel {};
template <class Op>
struct ScalarVec4Kernel {};

inline constexpr std::uint32_t kElementsPerInvocation = 4;
inline constexpr std::uint32_t kVec4ElementsPerInvocation = 8;

inline bool takes_vec4(std::size_t n) { return n % 4 == 0; }

// Elements one invocation covers in the kernel shape that serves `n` elements.
inline std::uint32_t elements_per_invocation(std::size_t n) {
    return takes_vec4(n) ? kVec4ElementsPerInvocation : kElementsPerInvocation;
}

inline constexpr std::string_view kUnaryLabel = "tarvex-unary";
inline constexpr std::string_view kBinaryLabel = "tarvex-elementwise";
inline constexpr std::string_view kScalarLabel = "tarvex-scalar";

// The WGSL functions Op's expression calls, to be placed before the kernel.
template <class Op>
std::string float_functions() {
    if constexpr (UsesFloatPower<Op>) return base::cat(float_math_wgsl, float_power_wgsl);
    if constexpr (UsesFloatMath<Op>) return std::string(float_math_wgsl);
    return {};
}

template <class Kernel, class Op>
Result<gpu::ComputePipeline> kernel_pipeline(const WebGpuDevice& device,
                                             std::string_view wgsl_template,
                                             std::string_view label) {
    const PipelineCacheKey key = pipeline::key_of<Kernel>(kElementwiseWorkgroupSize);
    return pipeline::cached_pipeline(device, key, label, [&] {
        const std::string size = std::to_string(kElementwiseWorkgroupSize);
        const std::string functions = float_functions<Op>();
        return pipeline::fill_template(wgsl_template, {{"functions", functions},
                                                       {"element", "f32"},
                                                       {"workgroup_size", size},
                                                       {"expression", WgslExpression<Op>::text}});
    });
}

// The pipeline that serves `n` elements: the vec4 shape when n is a multiple of 4.
template <template <class> class Kernel, template <class> class Vec4Kernel, class Op>
Result<gpu::ComputePipeline> pipeline_for(const WebGpuDevice& device, std::size_t n,
                                          std::string_view wgsl_template,
                                          std::string_view vec4_template, std::string_view label) {
    if (takes_vec4(n)) return kernel_pipeline<Vec4Kernel<Op>, Op>(device, vec4_template, label);
    return kernel_pipeline<Kernel<Op>, Op>(device, wgsl_template, label);
}

// Workgroups covering `n` elements; the error, if any, names n.
inline Result<std::uint32_t> workgroups_for(std::size_t n) {
    return pipeline::workgroups(n, kElementwiseWorkgroupSize * elements_per_invocation(n));
}

// Every operand is bound whole: one beyond the device's storage binding limit is refused before
// anything (the output included) is created.
inline Result<void> check_operands(const WebGpuDevice& device,
                                   std::initializer_list<const WebGpuBuffer<float>*> operands) {
    for (const WebGpuBuffer<float>* operand : operands) {
        TRY(pipeline::check_binding_size(device, operand->byte_size(), false));
    }
    return {};
}

// The output checks of every launch: its length, then that it aliases no input.
inline Result<void> check_output(
    const WebGpuBuffer<float>& out, std::size_t n,
    std::initializer_list<std::pair<const WebGpuBuffer<float>*, std::string_view>> inputs) {
    if (out.len != n) return std::unexpected(TarvexError::length_mismatch(out.len, n));
    for (const auto& [input, name] : inputs) {
        if (same_buffer(out, *input)) {
            return tarvex_core::dispatch_error(
                base::cat("output buffer must not alias ", name, " input"));
        }
    }
    return {};
}

}  // namespace tarvex_webgpu::elementwise
