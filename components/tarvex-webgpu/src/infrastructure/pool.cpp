// Staging and uniform buffers: borrowed from the device's pools, created when a pool has none.
#include <limits>

#include "infrastructure/create_buffer.hpp"
#include "omnar/text.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu {

namespace {

Result<gpu::Buffer> pooled_or_new(const WebGpuDevice& device, BufferPool& pool, std::size_t n,
                                  std::size_t alignment, std::string_view label, WGPUBufferUsage usage) {
    if (n > std::numeric_limits<std::size_t>::max() - (alignment - 1)) {
        return std::unexpected(TarvexError::allocation(
            omnar::cat("buffer byte size ", n, " cannot be aligned to ", alignment, " bytes")));
    }
    const std::size_t size = (n + alignment - 1) / alignment * alignment;
    // A pooled buffer may be larger than asked for; it is used at its full size.
    if (std::optional<PoolBuffer> pooled = pool.take_at_least(size)) return std::move(*pooled).take();
    return create_buffer(device, label, usage, size, false);
}

}  // namespace

Result<gpu::Buffer> WebGpuDevice::get_staging_buffer(std::size_t n) const {
    return pooled_or_new(*this, *staging_pool_, n, 8, label::kStaging, usage::kStaging);
}

Result<gpu::Buffer> WebGpuDevice::get_uniform_buffer(std::size_t n) const {
    return pooled_or_new(*this, *uniform_pool_, n, 4, label::kUniform, usage::kUniform);
}

void WebGpuDevice::recycle_staging_buffer(gpu::Buffer buffer) const { staging_pool_->recycle(PoolBuffer(std::move(buffer))); }

void WebGpuDevice::recycle_uniform_buffer(gpu::Buffer buffer) const { uniform_pool_->recycle(PoolBuffer(std::move(buffer))); }

}  // namespace tarvex_webgpu
