/*
 * Builds the limits to be requested of a device as a chain of two structs, the standard WebGPU
 * limits followed by the native extension's. Each starts from its library initializer, then fixed
 * values replace individual fields. The chain is a pointer into this same object, so it holds only
 * while the object stays at its address.
 */
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"

namespace tarvex_webgpu {

RequestedLimits::RequestedLimits() {
    native_ = WGPU_NATIVE_LIMITS_INIT;
    native_.maxNonSamplerBindings = 1000000;
    native_.maxBindingArrayElementsPerShaderStage = 0;
    native_.maxBindingArraySamplerElementsPerShaderStage = 0;
    native_.maxMultiviewViewCount = 0;
    limits_ = WGPU_LIMITS_INIT;
    // Must follow the initializer above, which overwrites the whole struct, this link included.
    limits_.nextInChain = &native_.chain;
    limits_.maxTextureDimension1D = 2048;
    limits_.maxTextureDimension2D = 2048;
    limits_.maxTextureDimension3D = 256;
    limits_.maxTextureArrayLayers = 256;
    limits_.maxBindGroups = 4;
    limits_.maxBindGroupsPlusVertexBuffers = 24;
    limits_.maxBindingsPerBindGroup = 1000;
    limits_.maxDynamicUniformBuffersPerPipelineLayout = 8;
    limits_.maxDynamicStorageBuffersPerPipelineLayout = 4;
    limits_.maxSampledTexturesPerShaderStage = 16;
    limits_.maxSamplersPerShaderStage = 16;
    limits_.maxStorageBuffersPerShaderStage = 4;
    limits_.maxStorageTexturesPerShaderStage = 4;
    limits_.maxUniformBuffersPerShaderStage = 12;
    limits_.maxUniformBufferBindingSize = 16384;
    // Half of maxBufferSize: a 256 MiB buffer can be created, but one binding covers at most 128
    // MiB of it.
    limits_.maxStorageBufferBindingSize = 134217728;
    limits_.minUniformBufferOffsetAlignment = 256;
    limits_.minStorageBufferOffsetAlignment = 256;
    limits_.maxVertexBuffers = 8;
    limits_.maxBufferSize = 268435456;
    limits_.maxVertexAttributes = 16;
    limits_.maxVertexBufferArrayStride = 2048;
    limits_.maxInterStageShaderVariables = 15;
    limits_.maxColorAttachments = 4;
    limits_.maxColorAttachmentBytesPerSample = 32;
    limits_.maxComputeWorkgroupStorageSize = 16352;
    // Caps the product of the three sizes below: 32 x 8 x 1 fits, 32 x 16 x 1 (512) does not.
    limits_.maxComputeInvocationsPerWorkgroup = 256;
    limits_.maxComputeWorkgroupSizeX = 256;
    limits_.maxComputeWorkgroupSizeY = 256;
    limits_.maxComputeWorkgroupSizeZ = 64;
    limits_.maxComputeWorkgroupsPerDimension = 65535;
    limits_.maxImmediateSize = 0;
}

}  // namespace tarvex_webgpu
