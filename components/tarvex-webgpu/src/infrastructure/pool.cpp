// Staging and uniform buffers: borrowed from the device's pools, created when a pool has none.
#include "tarvex_webgpu/infrastructure/pool.hpp"

#include <limits>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "infrastructure/create_buffer.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"

namespace tarvex_webgpu {

namespace {

Result<gpu::Buffer> pooled_or_new(const WebGpuDevice& device, BufferPool& pool, std::size_t n,
                                  std::size_t alignment, std::string_view label,
                                  WGPUBufferUsage usage) {
    if (n > std::numeric_limits<std::size_t>::max() - (alignment - 1)) {
        return std::unexpected(TarvexError::allocation(
            base::cat("buffer byte size ", n, " cannot be aligned to ", alignment, " bytes")));
    }
    // A pooled buffer of an inherited device is as unusable as a new one.
    TRY(device.require_acquired_by_this_process(&TarvexError::allocation));
    const std::size_t size = (n + alignment - 1) / alignment * alignment;
    // A pooled buffer may be larger than asked for; it is used at its full size.
    if (std::optional<PoolBuffer> pooled = pool.take_at_least(size))
        return std::move(*pooled).take();
    return create_buffer(device, label, usage, size, false);
}

}  // namespace

Result<gpu::Buffer> WebGpuDevice::get_staging_buffer(std::size_t n) const {
    return pooled_or_new(*this, *staging_pool_, n, 8, label::kStaging, usage::kStaging);
}

Result<gpu::Buffer> WebGpuDevice::get_uniform_buffer(std::size_t n) const {
    return pooled_or_new(*this, *uniform_pool_, n, 4, label::kUniform, usage::kUniform);
}

void WebGpuDevice::recycle_staging_buffer(gpu::Buffer buffer) const {
    staging_pool_->recycle(PoolBuffer(std::move(buffer)));
}

void WebGpuDevice::recycle_uniform_buffer(gpu::Buffer buffer) const {
    uniform_pool_->recycle(PoolBuffer(std::move(buffer)));
}

Result<pool::UniformGuard> pool::write_uniform(const WebGpuDevice& device,
                                               std::span<const std::byte> bytes) {
    auto uniform = TRY(device.get_uniform_buffer(bytes.size()));
    UniformGuard guard = uniform_guard(device, std::move(uniform));
    ErrorScope scope(device.device(), device.events());
    driver::call(wgpuQueueWriteBuffer, device.queue(), guard.buffer().get(), 0, bytes.data(),
                 bytes.size());
    TRY(scope.close_or(&TarvexError::dispatch));
    return guard;
}

}  // namespace tarvex_webgpu
