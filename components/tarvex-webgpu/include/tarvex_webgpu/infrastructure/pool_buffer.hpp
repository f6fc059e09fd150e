// PoolBuffer: the item of the staging and uniform pools, one buffer handle with the byte size it
// was created with (the pool files it under that size). Dropping it drops one reference; it
// never fails and never touches a pool.
#pragma once

#include <cstdint>
#include <utility>

#include "tarvex_webgpu/infrastructure/handle.hpp"

namespace tarvex_webgpu {

class PoolBuffer {
public:
    explicit PoolBuffer(gpu::Buffer buffer)
        : buffer_(std::move(buffer)),
          size_(buffer_ ? driver::call(wgpuBufferGetSize, buffer_.get()) : 0) {}

    std::uint64_t byte_size() const { return size_; }
    gpu::Buffer take() && { return std::move(buffer_); }

private:
    gpu::Buffer buffer_;
    std::uint64_t size_;
};

}  // namespace tarvex_webgpu
