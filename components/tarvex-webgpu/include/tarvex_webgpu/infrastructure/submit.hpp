// Finishing and submitting recorded work without ever handing WebGPU an invalid command buffer:
// wgpu-native treats a validation failure at submission as fatal to the process, so errors of
// the recording are collected by its error scope first and nothing is submitted when there are
// any.
#pragma once

#include <string_view>

#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"

namespace tarvex_webgpu {

// Finishes `encoder` (labelled `label`), closes `recording` (the scope opened before the
// encoder), and submits the command buffer when the scope caught nothing; otherwise returns
// `make(<WebGPU's text>)` and submits nothing.
Result<void> finish_and_submit(const WebGpuDevice& device, ErrorScope& recording,
                               const gpu::CommandEncoder& encoder, std::string_view label,
                               TarvexError (*make)(std::string));

}  // namespace tarvex_webgpu
