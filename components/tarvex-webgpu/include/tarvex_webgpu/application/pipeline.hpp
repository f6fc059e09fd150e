// The single road to a compute pipeline, and the helpers every launcher uses to size, bind,
// record and submit a dispatch.
//
// `cached_pipeline` looks the key up in the device's cache and builds the pipeline at most once
// per cache: concurrent callers of one key wait for the one build; a build that fails leaves the
// entry empty (and is returned as a Dispatch error), so the next request builds again.
//
// A launch is one record (`Launch`: pipeline, bind group, grid, pass label, the pooled uniform it
// binds), made by `prepare_launch`, recorded by `Launch::encode` into an encoder any number of
// launches share, and submitted by `submit_encoded` (or `Launch::submit` when it goes alone).
//
// The GPU layer's two verbs: `encode` records commands into an encoder the caller owns and
// submits nothing; `submit` finishes an encoder and hands it to the queue, never waiting. A
// launch kept for a later encoder is `add`ed to a batch. `dispatch` (a prepared record's, and
// `dispatch_axis_reduction`) encodes into an encoder of its own and submits it; so do
// `encode_elementwise` and `strided::encode_strided`, which keep their established names.
//
// Launch sizes: a dispatch is a grid of x * y workgroups, neither side beyond the device's
// per-dimension limit; kernels take their flat index as gid.y * (num_workgroups.x * size) +
// gid.x and stop at their element count. `launch_grid` refuses, before any GPU call, what no
// grid can cover; kernels that walk two-dimensional work in steps of the grid take any size from
// `walking_grid`. `prepare_launch` refuses bindings beyond the device's binding limits.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "base/expected.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu/infrastructure/submit.hpp"

namespace tarvex_webgpu::pipeline {

// The key of kernel `Kernel` (a type naming the kernel and its operation) built for `Element`.
template <class Kernel, class Element = float>
PipelineCacheKey key_of(std::uint32_t parameter) {
    return PipelineCacheKey{std::type_index(typeid(Kernel)), std::type_index(typeid(Element)),
                            parameter};
}

// The entry of `key`, inserted empty when absent. A poisoned cache segment is fatal.
std::shared_ptr<PipelineCell> cache_entry(const WebGpuDevice& device, const PipelineCacheKey& key);

// Compiles `wgsl` (entry point "main", automatic layout) under `label`; a WebGPU error becomes
// Dispatch "compute pipeline '<label>' could not be built: <WebGPU's text>".
Result<gpu::ComputePipeline> build_pipeline(const WebGpuDevice& device, std::string_view label,
                                            const std::string& wgsl);

// The cached pipeline of `key`, built on first use from `make_wgsl()` (a callable returning the
// kernel's WGSL source).
template <class MakeWgsl>
Result<gpu::ComputePipeline> cached_pipeline(const WebGpuDevice& device,
                                             const PipelineCacheKey& key, std::string_view label,
                                             MakeWgsl&& make_wgsl) {
    std::shared_ptr<PipelineCell> cell = cache_entry(device, key);
    std::lock_guard lock(cell->build_mutex);
    if (!cell->pipeline) {
        auto built = TRY(build_pipeline(device, label, std::forward<MakeWgsl>(make_wgsl)()));
        cell->pipeline = std::move(built);
    }
    return cell->pipeline;
}

// Replaces each "{{name}}" of `wgsl_template` by its value; a placeholder left unfilled is fatal.
std::string fill_template(
    std::string_view wgsl_template,
    std::initializer_list<std::pair<std::string_view, std::string_view>> values);
// The same, leaving other placeholders for a later fill.
std::string fill_some(std::string_view wgsl_template,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> values);

// ceil(n / workgroup_size); Dispatch "dispatch size <n> exceeds u32 workgroup range" beyond u32.
Result<std::uint32_t> workgroups(std::size_t n, std::uint32_t workgroup_size);

struct Grid {
    std::uint32_t x = 0;
    std::uint32_t y = 1;
};

// Spreads `groups` workgroups of `workgroup_size` over a grid the device accepts; Dispatch when
// the device's grid, or the 32-bit invocation index, cannot hold them.
Result<Grid> launch_grid(const WebGpuDevice& device, std::uint32_t groups,
                         std::uint32_t workgroup_size);

// A grid over `x` by `y` units of work, each side cut to the device's per-dimension limit, for
// kernels that walk their units in steps of the grid's size (so every grid covers them all).
Grid walking_grid(const WebGpuDevice& device, std::size_t x, std::size_t y);

// A binding of `bytes` against the device's storage (or uniform) binding limit: Dispatch
// "<storage|uniform> binding of <bytes> bytes exceeds the device's limit of <limit> bytes".
Result<void> check_binding_size(const WebGpuDevice& device, std::uint64_t bytes, bool uniform);

// Bind-group entries: a whole buffer, or its first `size` bytes.
WGPUBindGroupEntry whole(std::uint32_t binding, const gpu::Buffer& buffer);
WGPUBindGroupEntry first_bytes(std::uint32_t binding, const gpu::Buffer& buffer,
                               std::uint64_t size);

// The bind group of `entries` on the pipeline's group-0 layout, labelled `label`. Each binding is
// checked against the device's storage or uniform binding limit first; a WebGPU error becomes a
// Dispatch error.
Result<gpu::BindGroup> create_bind_group(const WebGpuDevice& device,
                                         const gpu::ComputePipeline& pipeline,
                                         std::string_view label,
                                         std::span<const WGPUBindGroupEntry> entries);

// A command encoder labelled `label`; create it under the caller's open error scope.
gpu::CommandEncoder command_encoder(const WebGpuDevice& device, std::string_view label);

// One kernel launch, bound and ready to record; copies share its handles. It holds the pooled
// uniform record it binds (if any) until its last copy is dropped after the submission that
// reads it, so later writes to the reused buffer queue behind this launch. `label` names the
// compute pass and outlives the launch.
struct Launch {
    gpu::ComputePipeline pipeline;
    gpu::BindGroup bind_group;
    Grid grid;
    std::string_view label;
    std::shared_ptr<const pool::UniformGuard> uniform;

    // One compute pass into `encoder` (owned by the caller): the pipeline, the bind group at
    // index 0, dispatch (grid.x, grid.y, 1).
    void encode(WGPUCommandEncoder encoder) const;
    // This launch alone in a new encoder `encoder_label`, submitted (see `submit_encoded`).
    Result<void> submit(const WebGpuDevice& device, std::string_view encoder_label) const;
};

// The launch of `kernel` over `grid`: the bind group of `entries` (see `create_bind_group`) and
// the compute pass both labelled `label`, holding `uniform`. Records and submits nothing.
Result<Launch> prepare_launch(const WebGpuDevice& device, gpu::ComputePipeline kernel,
                              std::string_view label, std::span<const WGPUBindGroupEntry> entries,
                              Grid grid, std::optional<pool::UniformGuard> uniform = std::nullopt);

// Calls `encode(encoder)` on a new encoder labelled `label`, then finishes and submits it; a
// WebGPU error of the recording becomes a Dispatch error and nothing is submitted. Does not wait.
template <class Encode>
Result<void> submit_encoded(const WebGpuDevice& device, std::string_view label, Encode&& encode) {
    ErrorScope recording(device.device(), device.events());
    gpu::CommandEncoder encoder = command_encoder(device, label);
    std::forward<Encode>(encode)(encoder.get());
    return finish_and_submit(device, recording, encoder, label, &TarvexError::dispatch);
}

// `prepare_launch` and `Launch::submit`, all labelled `label`. Does not wait for the GPU.
Result<void> submit_compute_pass(const WebGpuDevice& device, const gpu::ComputePipeline& pipeline,
                                 std::string_view label,
                                 std::span<const WGPUBindGroupEntry> entries, Grid grid);

}  // namespace tarvex_webgpu::pipeline
