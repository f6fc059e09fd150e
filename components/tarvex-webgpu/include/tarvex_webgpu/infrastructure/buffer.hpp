// WebGpuBuffer<T>: a typed device buffer, and the buffer vocabulary of the whole runtime
// (usage sets, labels, byte-size rules).
//
// A WebGpuBuffer is a shared handle plus an element count; copies share the device memory, which
// is freed with the last holder. Its WebGPU byte size is len * sizeof(T) rounded up to 4.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "dorvan/locality.hpp"
#include "tarvex_webgpu/infrastructure/handle.hpp"

namespace tarvex_webgpu {

namespace usage {
inline constexpr WGPUBufferUsage kStorage =
    WGPUBufferUsage_Storage | WGPUBufferUsage_CopyDst | WGPUBufferUsage_CopySrc;
inline constexpr WGPUBufferUsage kStaging = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
inline constexpr WGPUBufferUsage kUniform = WGPUBufferUsage_Uniform | WGPUBufferUsage_CopyDst;
static_assert(kStorage == 0x8C && kStaging == 0x09 && kUniform == 0x48);
}  // namespace usage

namespace label {
inline constexpr std::string_view kUpload = "tarvex-upload";
inline constexpr std::string_view kStorage = "tarvex-storage";
inline constexpr std::string_view kStaging = "tarvex-recycled-staging";
inline constexpr std::string_view kUniform = "tarvex-recycled-uniform";
inline constexpr std::string_view kDownload = "tarvex-download";
}  // namespace label

// Element types travel as raw bytes in both directions.
template <class T>
concept DeviceElement = std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T>;

template <DeviceElement T>
struct WebGpuBuffer {
    gpu::Buffer buffer;
    std::size_t len = 0;
    dorvan::MemoryTier tier = dorvan::MemoryTier::Device;

    // The WebGPU buffer's own byte size.
    std::uint64_t byte_size() const {
        return buffer ? driver::call(wgpuBufferGetSize, buffer.get()) : 0;
    }
};

// True when both handles name the same device memory.
template <class A, class B>
bool same_buffer(const WebGpuBuffer<A>& a, const WebGpuBuffer<B>& b) {
    return a.buffer && a.buffer.get() == b.buffer.get();
}

}  // namespace tarvex_webgpu
