#include "application/linalg/launch.hpp"

#include "omnar/text.hpp"

namespace tarvex_webgpu::linalg::launch {

Result<gpu::BindGroup> bind_group(const WebGpuDevice& device, const gpu::ComputePipeline& kernel, std::string_view label,
                                  std::span<const WGPUBindGroupEntry> entries) {
    for (const WGPUBindGroupEntry& entry : entries) {
        const std::uint64_t size =
            entry.size == WGPU_WHOLE_SIZE ? wgpuBufferGetSize(entry.buffer) - entry.offset : entry.size;
        const bool uniform = (wgpuBufferGetUsage(entry.buffer) & WGPUBufferUsage_Uniform) != 0;
        if (auto fits = pipeline::check_binding_size(device, size, uniform); !fits) return std::unexpected(fits.error());
    }
    ErrorScope scope(device.device(), device.events());
    gpu::BindGroupLayout layout = gpu::BindGroupLayout::adopt(wgpuComputePipelineGetBindGroupLayout(kernel.get(), 0));
    WGPUBindGroupDescriptor descriptor = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    descriptor.label = gpu::text_view(label);
    descriptor.layout = layout.get();
    descriptor.entryCount = entries.size();
    descriptor.entries = entries.data();
    gpu::BindGroup group = gpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(device.device(), &descriptor));
    if (auto created = scope.close_or(&TarvexError::dispatch); !created) return std::unexpected(created.error());
    if (!group) return tarvex_core::dispatch_error(omnar::cat("WebGPU returned no '", label, "' bind group"));
    return group;
}

gpu::CommandEncoder command_encoder(const WebGpuDevice& device, std::string_view label) {
    WGPUCommandEncoderDescriptor descriptor = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    descriptor.label = gpu::text_view(label);
    return gpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(device.device(), &descriptor));
}

Result<void> submit_single_pass(const WebGpuDevice& device, const gpu::ComputePipeline& kernel,
                                std::string_view group_label, std::span<const WGPUBindGroupEntry> entries,
                                std::string_view encoder_label, std::string_view pass_label, pipeline::Grid grid) {
    auto group = bind_group(device, kernel, group_label, entries);
    if (!group) return std::unexpected(std::move(group.error()));
    ErrorScope recording(device.device(), device.events());
    gpu::CommandEncoder encoder = command_encoder(device, encoder_label);
    pipeline::encode_compute_pass(encoder.get(), kernel.get(), group->get(), grid, pass_label);
    return finish_and_submit(device, recording, encoder, encoder_label, &TarvexError::dispatch);
}

}  // namespace tarvex_webgpu::linalg::launch
