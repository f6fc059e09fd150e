/*
 * Creates one WebGPU buffer, passing through checks in order: the device must belong to this
 * process, the size must fit, the driver must report no error, and a handle must come back. The
 * first check that fails ends the call with an allocation error.
 */
#include "infrastructure/create_buffer.hpp"

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"

namespace tarvex_webgpu {

Result<gpu::Buffer> create_buffer(const WebGpuDevice& device, std::string_view label,
                                  WGPUBufferUsage usage, std::uint64_t size,
                                  bool mapped_at_creation) {
    TRY(device.require_acquired_by_this_process(&TarvexError::allocation));
    const std::uint64_t limit = device.limits().maxBufferSize;
    // A size equal to the limit passes: with a limit of 1024, 1024 goes on and 1025 is refused.
    if (size > limit) {
        return std::unexpected(TarvexError::allocation(
            base::cat("buffer of ", size, " bytes exceeds the device's maximum buffer size of ",
                      limit, " bytes")));
    }
    WGPUBufferDescriptor descriptor = WGPU_BUFFER_DESCRIPTOR_INIT;
    descriptor.label = gpu::text_view(label);
    descriptor.usage = usage;
    descriptor.size = size;
    descriptor.mappedAtCreation = mapped_at_creation;

    ErrorScope scope(device.device(), device.events());
    gpu::Buffer buffer =
        gpu::Buffer::adopt(driver::call(wgpuDeviceCreateBuffer, device.device(), &descriptor));
    // Closed before the handle is tested, so the driver's own message or a device loss is reported
    // ahead of the generic text below.
    TRY(scope.close_or(&TarvexError::allocation));
    if (!buffer)
        return std::unexpected(
            TarvexError::allocation(base::cat("WebGPU returned no ", label, " buffer")));
    return buffer;
}

}  // namespace tarvex_webgpu
