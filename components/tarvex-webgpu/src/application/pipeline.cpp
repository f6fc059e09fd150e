// Pipeline cache lookup and build, template filling, launch sizing and the one-pass submission.
#include "tarvex_webgpu/application/pipeline.hpp"

#include <algorithm>
#include <limits>

#include "base/expected.hpp"
#include "base/text.hpp"

namespace tarvex_webgpu::pipeline {

// Takes WGSL text and buffers through to a submitted compute pass. Template text is filled, then
// built into a pipeline inside an error scope, while a keyed cache on the device holds the shared
// cells for finished kernels. Sizing helpers turn an element count into workgroups and those into
// a two-dimensional grid within the device's limits. prepare_launch checks and binds the buffers,
// after which a Launch can be encoded into a given encoder or submitted by itself. Requests too
// large for the device come back as errors, whereas broken internal invariants go to base::fatal.
std::shared_ptr<PipelineCell> cache_entry(const WebGpuDevice& device, const PipelineCacheKey& key) {
    auto entry = device.pipeline_cache().get_or_insert_with(
        key, [] { return std::make_shared<PipelineCell>(); });
    if (!entry)
        base::fatal("invariant: pipeline cache is not poisoned",
                    std::to_string(entry.error().segment));
    return std::move(*entry);
}

// One error scope covers both the shader module and the pipeline, so a WGSL mistake and a pipeline
// mistake surface through the same close and carry the same label.
Result<gpu::ComputePipeline> build_pipeline(const WebGpuDevice& device, std::string_view label,
                                            const std::string& wgsl) {
    WGPUShaderSourceWGSL source = WGPU_SHADER_SOURCE_WGSL_INIT;
    source.code = gpu::text_view(wgsl);
    WGPUShaderModuleDescriptor module_desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    // The descriptor points into `source`, which in turn points into `wgsl`; both must stay alive
    // until the module has been created.
    module_desc.nextInChain = &source.chain;
    module_desc.label = gpu::text_view(label);

    ErrorScope scope(device.device(), device.events());
    gpu::ShaderModule module = gpu::ShaderModule::adopt(
        driver::call(wgpuDeviceCreateShaderModule, device.device(), &module_desc));
    WGPUComputePipelineDescriptor pipeline_desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    pipeline_desc.label = gpu::text_view(label);
    // With an automatic layout, bind groups must be made from the layout this pipeline reports,
    // which is why create_bind_group asks the pipeline for it.
    pipeline_desc.layout = nullptr;  // derived from the shader
    pipeline_desc.compute.module = module.get();
    pipeline_desc.compute.entryPoint = gpu::text_view("main");
    gpu::ComputePipeline pipeline = gpu::ComputePipeline::adopt(
        driver::call(wgpuDeviceCreateComputePipeline, device.device(), &pipeline_desc));
    // The scope is read before the handle is tested, because WebGPU can return a non-null handle
    // for an object that failed validation.
    if (std::optional<std::string> error = scope.close()) {
        return std::unexpected(TarvexError::dispatch(
            base::cat("compute pipeline '", label, "' could not be built: ", *error)));
    }
    if (!pipeline) {
        return std::unexpected(
            TarvexError::dispatch(base::cat("compute pipeline '", label, "' could not be built")));
    }
    // Reached only after both checks, so a failed build is not recorded.
    device.pipeline_builds().record(label, wgsl);
    return pipeline;
}

// The strict form of fill_some: a placeholder left without a value is fatal. The test looks for
// the opening braces alone, so a "{{" brought in by a value or standing in a WGSL comment trips it
// as well.
std::string fill_template(
    std::string_view wgsl_template,
    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out = fill_some(wgsl_template, values);
    base::fatal_unless(out.find("{{") == std::string::npos,
                       "invariant: every kernel template placeholder is filled");
    return out;
}

// Pairs are applied in the order listed, each over the text produced so far. A value may therefore
// contain placeholders of names later in the list, but not of earlier ones. Names absent from the
// text are ignored, and placeholders without a pair stay in place.
std::string fill_some(std::string_view wgsl_template,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string out(wgsl_template);
    for (const auto& [name, value] : values) {
        const std::string placeholder = base::cat("{{", name, "}}");
        for (std::size_t at = out.find(placeholder); at != std::string::npos;
             at = out.find(placeholder, at)) {
            out.replace(at, placeholder.size(), value);
            // Resuming after the inserted text keeps a value that contains its own placeholder
            // from being expanded forever.
            at += value.size();
        }
    }
    return out;
}

// Rounds up: 65 elements at size 64 give 1 + 1 = 2 workgroups, and 0 elements give 0. Testing the
// remainder avoids the overflow that adding size - 1 to a huge n could cause.
Result<std::uint32_t> workgroups(std::size_t n, std::uint32_t workgroup_size) {
    base::fatal_unless(workgroup_size != 0, "invariant: workgroup size is non-zero");
    const std::size_t count = n / workgroup_size + (n % workgroup_size != 0 ? 1 : 0);
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        return tarvex_core::dispatch_error(
            base::cat("dispatch size ", n, " exceeds u32 workgroup range"));
    }
    return static_cast<std::uint32_t>(count);
}

// Folds a launch too long for one dimension into rows. With a limit of 65535, 65537 groups give y
// = 2 and x = 32769, which is 65538 workgroups: the grid can exceed the request, so kernels must
// tolerate workgroups past the last useful one.
Result<Grid> launch_grid(const WebGpuDevice& device, std::uint32_t groups,
                         std::uint32_t workgroup_size) {
    const std::uint64_t per_dimension = device.limits().maxComputeWorkgroupsPerDimension;
    // Zero groups leave here as a 0 x 1 grid, so y below is at least 1 and can be divided by.
    if (groups <= per_dimension) return Grid{groups, 1};
    const std::uint64_t y = (groups + per_dimension - 1) / per_dimension;
    const std::uint64_t x = (groups + y - 1) / y;
    // Only y needs testing: y is at least groups / per_dimension, so x, the rounded-up groups / y,
    // cannot pass the limit.
    if (y > per_dimension) {
        return tarvex_core::dispatch_error(
            base::cat("dispatch of ", groups, " workgroups exceeds the device's grid of ",
                      per_dimension, " x ", per_dimension, " workgroups"));
    }
    // The kernels' flat index is a u32: every invocation of the grid must have one.
    if (x * y * workgroup_size > (std::uint64_t{1} << 32)) {
        // A product of exactly 2^32 is still accepted, since its last index is 2^32 - 1.
        return tarvex_core::dispatch_error(base::cat("dispatch of ", groups, " workgroups of ",
                                                     workgroup_size,
                                                     " exceeds the 32-bit invocation index range"));
    }
    return Grid{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
}

// Clamps each dimension instead of failing: with a limit of 65535, 100000 x 3 becomes 65535 x 3
// and no error tells the caller that part of the request is not covered.
Grid walking_grid(const WebGpuDevice& device, std::size_t x, std::size_t y) {
    const std::size_t limit = device.limits().maxComputeWorkgroupsPerDimension;
    return Grid{static_cast<std::uint32_t>(std::min(x, limit)),
                static_cast<std::uint32_t>(std::min(y, limit))};
}

WGPUBindGroupEntry whole(std::uint32_t binding, const gpu::Buffer& buffer) {
    return first_bytes(binding, buffer, WGPU_WHOLE_SIZE);
}

// The entry holds the raw buffer handle without owning it, so the buffer must outlive the entry's
// use in create_bind_group.
WGPUBindGroupEntry first_bytes(std::uint32_t binding, const gpu::Buffer& buffer,
                               std::uint64_t size) {
    WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
    entry.binding = binding;
    entry.buffer = buffer.get();
    entry.offset = 0;
    entry.size = size;
    return entry;
}

// Uniform and storage bindings have separate limits in WebGPU; a size equal to the limit passes.
Result<void> check_binding_size(const WebGpuDevice& device, std::uint64_t bytes, bool uniform) {
    const std::uint64_t limit = uniform ? device.limits().maxUniformBufferBindingSize
                                        : device.limits().maxStorageBufferBindingSize;
    if (bytes > limit) {
        return tarvex_core::dispatch_error(
            base::cat(uniform ? "uniform" : "storage", " binding of ", bytes,
                      " bytes exceeds the device's limit of ", limit, " bytes"));
    }
    return {};
}

namespace {

// Turns the whole-size marker into real bytes first, since the marker itself would fail any limit.
// The buffer's usage flags, not the shader, decide which limit applies.
Result<void> check_binding(const WebGpuDevice& device, const WGPUBindGroupEntry& entry) {
    const std::uint64_t size = entry.size == WGPU_WHOLE_SIZE
                                   ? driver::call(wgpuBufferGetSize, entry.buffer) - entry.offset
                                   : entry.size;
    // Callers have to replace an empty buffer before they get here, as dispatch_axis_reduction
    // does.
    base::fatal_unless(size != 0, "invariant: no zero-size binding reaches WebGPU");
    return check_binding_size(
        device, size,
        (driver::call(wgpuBufferGetUsage, entry.buffer) & WGPUBufferUsage_Uniform) != 0);
}

}  // namespace

// Every entry is checked before the scope opens, so a refused size returns before any WebGPU
// object is made. The layout is that of group 0, the index Launch::encode binds.
Result<gpu::BindGroup> create_bind_group(const WebGpuDevice& device,
                                         const gpu::ComputePipeline& pipeline,
                                         std::string_view label,
                                         std::span<const WGPUBindGroupEntry> entries) {
    for (const WGPUBindGroupEntry& entry : entries) {
        TRY(check_binding(device, entry));
    }
    ErrorScope scope(device.device(), device.events());
    gpu::BindGroupLayout layout = gpu::BindGroupLayout::adopt(
        driver::call(wgpuComputePipelineGetBindGroupLayout, pipeline.get(), 0));
    WGPUBindGroupDescriptor group_desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    group_desc.label = gpu::text_view(label);
    group_desc.layout = layout.get();
    group_desc.entryCount = entries.size();
    group_desc.entries = entries.data();
    gpu::BindGroup group = gpu::BindGroup::adopt(
        driver::call(wgpuDeviceCreateBindGroup, device.device(), &group_desc));
    layout.reset();
    TRY(scope.close_or(&TarvexError::dispatch));
    if (!group)
        return std::unexpected(
            TarvexError::dispatch(base::cat("WebGPU returned no '", label, "' bind group")));
    return group;
}

gpu::CommandEncoder command_encoder(const WebGpuDevice& device, std::string_view label) {
    WGPUCommandEncoderDescriptor descriptor = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    descriptor.label = gpu::text_view(label);
    return gpu::CommandEncoder::adopt(
        driver::call(wgpuDeviceCreateCommandEncoder, device.device(), &descriptor));
}

// Records one complete pass but neither finishes nor submits the encoder, so the caller can add
// more work to it. Pipeline and bind group must both be set before the dispatch.
void Launch::encode(WGPUCommandEncoder encoder) const {
    WGPUComputePassDescriptor descriptor = WGPU_COMPUTE_PASS_DESCRIPTOR_INIT;
    descriptor.label = gpu::text_view(label);
    gpu::ComputePassEncoder pass = gpu::ComputePassEncoder::adopt(
        driver::call(wgpuCommandEncoderBeginComputePass, encoder, &descriptor));
    driver::call(wgpuComputePassEncoderSetPipeline, pass.get(), pipeline.get());
    driver::call(wgpuComputePassEncoderSetBindGroup, pass.get(), 0, bind_group.get(), 0, nullptr);
    driver::call(wgpuComputePassEncoderDispatchWorkgroups, pass.get(), grid.x, grid.y, 1);
    // The pass has to be ended explicitly; releasing its handle does not do so, and the encoder
    // cannot be finished while a pass is open.
    driver::call(wgpuComputePassEncoderEnd, pass.get());
}

Result<void> Launch::submit(const WebGpuDevice& device, std::string_view encoder_label) const {
    return submit_encoded(device, encoder_label,
                          [this](WGPUCommandEncoder encoder) { encode(encoder); });
}

// The bind group is created while `kernel` is still intact, because the handle is moved into the
// Launch afterwards.
Result<Launch> prepare_launch(const WebGpuDevice& device, gpu::ComputePipeline kernel,
                              std::string_view label, std::span<const WGPUBindGroupEntry> entries,
                              Grid grid, std::optional<pool::UniformGuard> uniform) {
    auto group = TRY(create_bind_group(device, kernel, label, entries));
    std::shared_ptr<const pool::UniformGuard> held;
    // Shared ownership ties the uniform record to the Launch, so it is not given back while the
    // Launch still refers to it.
    if (uniform) held = std::make_shared<const pool::UniformGuard>(std::move(*uniform));
    return Launch{std::move(kernel), std::move(group), grid, label, std::move(held)};
}

// Passes no uniform guard on, so a caller whose entries use a pooled record must hold its own
// guard until this returns.
Result<void> submit_compute_pass(const WebGpuDevice& device, const gpu::ComputePipeline& pipeline,
                                 std::string_view label,
                                 std::span<const WGPUBindGroupEntry> entries, Grid grid) {
    auto launch = TRY(prepare_launch(device, pipeline, label, entries, grid));
    return launch.submit(device, label);
}

}  // namespace tarvex_webgpu::pipeline
