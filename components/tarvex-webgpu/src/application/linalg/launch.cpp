/*
 * Records one compute pass into a fresh command encoder and submits it: the bind group is made
 * first, and its failure returns before any encoder exists, then the encoder is created and filled
 * under one error scope.
 */
#include "application/linalg/launch.hpp"

namespace tarvex_webgpu::linalg::launch {

gpu::CommandEncoder command_encoder(const WebGpuDevice& device, std::string_view label) {
    WGPUCommandEncoderDescriptor descriptor = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    descriptor.label = gpu::text_view(label);
    return gpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(device.device(), &descriptor));
}

Result<void> submit_single_pass(const WebGpuDevice& device, const gpu::ComputePipeline& kernel,
                                std::string_view group_label, std::span<const WGPUBindGroupEntry> entries,
                                std::string_view encoder_label, std::string_view pass_label, pipeline::Grid grid) {
    auto group = pipeline::create_bind_group(device, kernel, group_label, entries);
    if (!group) return std::unexpected(std::move(group.error()));
    // Must open before the encoder is created, so that errors from creating it and from recording
    // the pass land in the scope that finish_and_submit receives.
    ErrorScope recording(device.device(), device.events());
    gpu::CommandEncoder encoder = command_encoder(device, encoder_label);
    pipeline::encode_compute_pass(encoder.get(), kernel.get(), group->get(), grid, pass_label);
    return finish_and_submit(device, recording, encoder, encoder_label, &TarvexError::dispatch);
}

}  // namespace tarvex_webgpu::linalg::launch
