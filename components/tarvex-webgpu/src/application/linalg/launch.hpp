// The launch step of the linear-algebra kernels, whose bind group, command encoder and compute
// pass each carry their own label: passes recorded into an encoder the caller owns, or one
// encoder holding one pass, finished and submitted without waiting.
#pragma once

#include <span>
#include <string_view>

#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"
#include "tarvex_webgpu/infrastructure/submit.hpp"

namespace tarvex_webgpu::linalg::launch {

// A command encoder labelled `label` (create it under the caller's open error scope).
gpu::CommandEncoder command_encoder(const WebGpuDevice& device, std::string_view label);

// Binds `entries` under `group_label`, then records one pass `pass_label` of `grid` in a new
// encoder `encoder_label` and submits it. A WebGPU error becomes a Dispatch error and nothing
// is submitted.
Result<void> submit_single_pass(const WebGpuDevice& device, const gpu::ComputePipeline& kernel,
                                std::string_view group_label, std::span<const WGPUBindGroupEntry> entries,
                                std::string_view encoder_label, std::string_view pass_label, pipeline::Grid grid);

}  // namespace tarvex_webgpu::linalg::launch
