// The one device of the test process (lavapipe compiles every pipeline anew per device),
// acquired with the limits the Python layer asks for, and small helpers over it.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::testing {

inline WGPULimits python_layer_limits(WGPUNativeLimits& native) {
    native = WGPU_NATIVE_LIMITS_INIT;
    native.maxNonSamplerBindings = 1000000;
    native.maxBindingArrayElementsPerShaderStage = 0;
    native.maxBindingArraySamplerElementsPerShaderStage = 0;
    native.maxMultiviewViewCount = 0;
    WGPULimits limits = WGPU_LIMITS_INIT;
    limits.nextInChain = &native.chain;
    limits.maxTextureDimension1D = 2048;
    limits.maxTextureDimension2D = 2048;
    limits.maxTextureDimension3D = 256;
    limits.maxTextureArrayLayers = 256;
    limits.maxBindGroups = 4;
    limits.maxBindGroupsPlusVertexBuffers = 24;
    limits.maxBindingsPerBindGroup = 1000;
    limits.maxDynamicUniformBuffersPerPipelineLayout = 8;
    limits.maxDynamicStorageBuffersPerPipelineLayout = 4;
    limits.maxSampledTexturesPerShaderStage = 16;
    limits.maxSamplersPerShaderStage = 16;
    limits.maxStorageBuffersPerShaderStage = 4;
    limits.maxStorageTexturesPerShaderStage = 4;
    limits.maxUniformBuffersPerShaderStage = 12;
    limits.maxUniformBufferBindingSize = 16384;
    limits.maxStorageBufferBindingSize = 134217728;
    limits.minUniformBufferOffsetAlignment = 256;
    limits.minStorageBufferOffsetAlignment = 256;
    limits.maxVertexBuffers = 8;
    limits.maxBufferSize = 268435456;
    limits.maxVertexAttributes = 16;
    limits.maxVertexBufferArrayStride = 2048;
    limits.maxInterStageShaderVariables = 15;
    limits.maxColorAttachments = 4;
    limits.maxColorAttachmentBytesPerSample = 32;
    limits.maxComputeWorkgroupStorageSize = 16352;
    limits.maxComputeInvocationsPerWorkgroup = 256;
    limits.maxComputeWorkgroupSizeX = 256;
    limits.maxComputeWorkgroupSizeY = 256;
    limits.maxComputeWorkgroupSizeZ = 64;
    limits.maxComputeWorkgroupsPerDimension = 65535;
    limits.maxImmediateSize = 0;
    return limits;
}

inline const WebGpuDevice& test_device() {
    static const WebGpuDevice device = [] {
        WGPUNativeLimits native;
        const WGPULimits limits = python_layer_limits(native);
        auto acquired = WebGpuDevice::try_default_with_features_and_limits("tarvex-test-device", {}, limits);
        if (!acquired) omnar::fatal("test device", tarvex_core::to_string(acquired.error()));
        return std::move(*acquired);
    }();
    return device;
}

inline WebGpuBuffer<float> upload(std::span<const float> data) {
    auto buffer = test_device().upload_with_hint<float>(data, PlacementHint::none());
    if (!buffer) omnar::fatal("upload", tarvex_core::to_string(buffer.error()));
    return std::move(*buffer);
}

inline std::vector<float> download(const WebGpuBuffer<float>& buffer) {
    std::vector<float> host(buffer.len);
    const std::size_t bytes = buffer.len * sizeof(float);
    auto read = test_device().stage_and_read<float>(buffer.buffer, bytes, bytes, host);
    if (!read) omnar::fatal("download", tarvex_core::to_string(read.error()));
    return host;
}

inline std::string text_of(const tarvex_core::TarvexError& error) { return tarvex_core::to_string(error); }

}  // namespace tarvex_webgpu::testing
