// The guard that gives a pooled staging or uniform buffer back when it goes.
//
// A PoolBufferGuard holds a borrowed buffer and a device clone; dropping the
// guard recycles the buffer into that device's pool. A guard whose buffer must not be reused (a
// staging buffer whose mapping failed or never finished) is `discard`ed instead: the buffer is
// released, never pooled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu {

template <class Recycle>
class PoolBufferGuard {
public:
    PoolBufferGuard(WebGpuDevice device, gpu::Buffer buffer)
        : device_(std::move(device)), buffer_(std::move(buffer)) {}
    PoolBufferGuard(PoolBufferGuard&& other) noexcept
        : device_(other.device_), buffer_(std::exchange(other.buffer_, std::nullopt)) {}
    PoolBufferGuard(const PoolBufferGuard&) = delete;
    PoolBufferGuard& operator=(const PoolBufferGuard&) = delete;
    PoolBufferGuard& operator=(PoolBufferGuard&&) = delete;

    ~PoolBufferGuard() {
        if (std::optional<gpu::Buffer> buffer = std::exchange(buffer_, std::nullopt)) {
            Recycle{}(device_, std::move(*buffer));
        }
    }

    const gpu::Buffer& buffer() const {
        base::fatal_unless(buffer_.has_value(), "invariant: buffer is not dropped");
        return *buffer_;
    }

    // Releases the buffer instead of pooling it.
    void discard() { buffer_.reset(); }

private:
    WebGpuDevice device_;
    std::optional<gpu::Buffer> buffer_;
};

namespace pool {

struct RecycleStaging {
    void operator()(const WebGpuDevice& device, gpu::Buffer buffer) const {
        device.recycle_staging_buffer(std::move(buffer));
    }
};
struct RecycleUniform {
    void operator()(const WebGpuDevice& device, gpu::Buffer buffer) const {
        device.recycle_uniform_buffer(std::move(buffer));
    }
};

using StagingGuard = PoolBufferGuard<RecycleStaging>;
using UniformGuard = PoolBufferGuard<RecycleUniform>;

inline StagingGuard staging_guard(const WebGpuDevice& device, gpu::Buffer buffer) {
    return StagingGuard(device, std::move(buffer));
}
inline UniformGuard uniform_guard(const WebGpuDevice& device, gpu::Buffer buffer) {
    return UniformGuard(device, std::move(buffer));
}

// The uniform-record protocol of every kernel launch: a pooled uniform buffer of at least
// `bytes.size()` bytes, the record written at offset 0 through the queue, held by a guard that
// the launcher drops after its submission (later writes to the reused buffer are queued after
// the work that reads it).
Result<UniformGuard> write_uniform(const WebGpuDevice& device, std::span<const std::byte> bytes);

template <class Record>
Result<UniformGuard> uniform_record(const WebGpuDevice& device, const Record& record) {
    static_assert(std::is_trivially_copyable_v<Record>);
    return write_uniform(device, std::as_bytes(std::span<const Record>(&record, 1)));
}

}  // namespace pool

}  // namespace tarvex_webgpu
