// The one place buffers are created: size checked against the device's limit first, creation
// inside an error scope, failures as Allocation errors.
#pragma once

#include <string_view>

#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu {

Result<gpu::Buffer> create_buffer(const WebGpuDevice& device, std::string_view label,
                                  WGPUBufferUsage usage, std::uint64_t size,
                                  bool mapped_at_creation);

}  // namespace tarvex_webgpu
