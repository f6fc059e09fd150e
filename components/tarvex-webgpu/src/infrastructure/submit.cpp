/*
 * Finishes a recorded encoder and submits the result, catching errors of the two halves in
 * separate scopes. The caller's scope closes before the second opens, and `make` turns a failure
 * of either into the returned error.
 */
#include "tarvex_webgpu/infrastructure/submit.hpp"

#include "base/expected.hpp"

namespace tarvex_webgpu {

Result<void> finish_and_submit(const WebGpuDevice& device, ErrorScope& recording,
                               const gpu::CommandEncoder& encoder, std::string_view label,
                               TarvexError (*make)(std::string)) {
    TRY(device.require_acquired_by_this_process(make));
    WGPUCommandBufferDescriptor descriptor = WGPU_COMMAND_BUFFER_DESCRIPTOR_INIT;
    descriptor.label = gpu::text_view(label);
    gpu::CommandBuffer commands = gpu::CommandBuffer::adopt(
        driver::call(wgpuCommandEncoderFinish, encoder.get(), &descriptor));
    // Comes before the null test, so an error caught while recording is reported rather than the
    // generic text.
    TRY(recording.close_or(make));
    if (!commands) return std::unexpected(make("WebGPU returned no command buffer"));

    ErrorScope submission(device.device(), device.events());
    WGPUCommandBuffer raw = commands.get();
    driver::call(wgpuQueueSubmit, device.queue(), 1, &raw);
    // Runs before the scope closes, so a submission that reports an error is noted too.
    device.note_queue_submitted();  // it carried every write queued before it
    return submission.close_or(make);
}

}  // namespace tarvex_webgpu
