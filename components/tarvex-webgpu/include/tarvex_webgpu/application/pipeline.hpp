// The single road to a compute pipeline, and the helpers every launcher uses to size, bind,
// record and submit a dispatch.
//
// `cached_pipeline` looks the key up in the device's cache and builds the pipeline at most once
// per cache: concurrent callers of one key wait for the one build; a build that fails leaves the
// entry empty (and is returned as a Dispatch error), so the next request builds again.
//
// Launch sizes: a dispatch is a grid of x * y workgroups, neither side beyond the device's
// per-dimension limit; kernels take their flat index as gid.y * (num_workgroups.x * size) +
// gid.x and stop at their element count. `launch_grid` refuses, before any GPU call, what no
// grid can cover; `submit_compute_pass` refuses bindings beyond the device's binding limits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "tarvex_webgpu/infrastructure/device.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::pipeline {

// The key of kernel `Kernel` (a type naming the kernel and its operation) built for `Element`.
template <class Kernel, class Element = float>
PipelineCacheKey key_of(std::uint32_t parameter) {
    return PipelineCacheKey{std::type_index(typeid(Kernel)), std::type_index(typeid(Element)), parameter};
}

// The entry of `key`, inserted empty when absent. A poisoned cache segment is fatal.
std::shared_ptr<PipelineCell> cache_entry(const WebGpuDevice& device, const PipelineCacheKey& key);

// Compiles `wgsl` (entry point "main", automatic layout) under `label`; a WebGPU error becomes
// Dispatch "compute pipeline '<label>' could not be built: <WebGPU's text>".
Result<gpu::ComputePipeline> build_pipeline(const WebGpuDevice& device, std::string_view label, const std::string& wgsl);

// The cached pipeline of `key`, built on first use from `make_wgsl()` (a callable returning the
// kernel's WGSL source).
template <class MakeWgsl>
Result<gpu::ComputePipeline> cached_pipeline(const WebGpuDevice& device, const PipelineCacheKey& key,
                                             std::string_view label, MakeWgsl&& make_wgsl) {
    std::shared_ptr<PipelineCell> cell = cache_entry(device, key);
    std::lock_guard lock(cell->build_mutex);
    if (!cell->pipeline) {
        auto built = TRY(build_pipeline(device, label, std::forward<MakeWgsl>(make_wgsl)()));
        cell->pipeline = std::move(built);
    }
    return cell->pipeline;
}

// Replaces each "{{name}}" of `wgsl_template` by its value.
std::string fill_template(std::string_view wgsl_template,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// ceil(n / workgroup_size); Dispatch "dispatch size <n> exceeds u32 workgroup range" beyond u32.
Result<std::uint32_t> workgroups(std::size_t n, std::uint32_t workgroup_size);

struct Grid {
    std::uint32_t x = 0;
    std::uint32_t y = 1;
};

// Spreads `groups` workgroups of `workgroup_size` over a grid the device accepts; Dispatch when
// the device's grid, or the 32-bit invocation index, cannot hold them.
Result<Grid> launch_grid(const WebGpuDevice& device, std::uint32_t groups, std::uint32_t workgroup_size);

// One compute pass: the pipeline, the bind group at index 0, dispatch (grid.x, grid.y, 1).
void encode_compute_pass(WGPUCommandEncoder encoder, WGPUComputePipeline pipeline, WGPUBindGroup bind_group,
                         Grid grid, std::string_view label);

// A binding of `bytes` against the device's storage (or uniform) binding limit: Dispatch
// "<storage|uniform> binding of <bytes> bytes exceeds the device's limit of <limit> bytes".
Result<void> check_binding_size(const WebGpuDevice& device, std::uint64_t bytes, bool uniform);

// Bind-group entries: a whole buffer, or its first `size` bytes.
WGPUBindGroupEntry whole(std::uint32_t binding, const gpu::Buffer& buffer);
WGPUBindGroupEntry first_bytes(std::uint32_t binding, const gpu::Buffer& buffer, std::uint64_t size);

// The bind group of `entries` on the pipeline's group-0 layout, labelled `label`. Each binding is
// checked against the device's storage or uniform binding limit first; a WebGPU error becomes a
// Dispatch error.
Result<gpu::BindGroup> create_bind_group(const WebGpuDevice& device, const gpu::ComputePipeline& pipeline,
                                         std::string_view label, std::span<const WGPUBindGroupEntry> entries);

// A command encoder labelled `label`; create it under the caller's open error scope.
gpu::CommandEncoder command_encoder(const WebGpuDevice& device, std::string_view label);

// Records one pass of `grid` with a bind group made beforehand into a new encoder and submits
// it; the encoder is labelled `encoder_label` and the pass `pass_label`. A WebGPU error becomes a
// Dispatch error and nothing is submitted. Does not wait for the GPU.
Result<void> submit_bound_pass(const WebGpuDevice& device, const gpu::ComputePipeline& pipeline,
                               const gpu::BindGroup& bind_group, Grid grid, std::string_view encoder_label,
                               std::string_view pass_label);

// The same with one label for the encoder and the pass.
inline Result<void> submit_bound_pass(const WebGpuDevice& device, const gpu::ComputePipeline& pipeline,
                                      const gpu::BindGroup& bind_group, Grid grid, std::string_view label) {
    return submit_bound_pass(device, pipeline, bind_group, grid, label, label);
}

// Binds `entries` on the pipeline's group-0 layout, records one pass of `grid` and submits it,
// all labelled `label`. Each binding is checked against the device's storage or uniform binding
// limit first; a WebGPU error becomes a Dispatch error. Does not wait for the GPU.
Result<void> submit_compute_pass(const WebGpuDevice& device, const gpu::ComputePipeline& pipeline,
                                 std::string_view label, std::span<const WGPUBindGroupEntry> entries, Grid grid);

}  // namespace tarvex_webgpu::pipeline
