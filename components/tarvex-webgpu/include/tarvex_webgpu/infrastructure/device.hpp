// WebGpuDevice: the handle through which every GPU operation reaches WebGPU.
//
// It bundles the WebGPU device and queue with the three facilities every operation shares: the
// compute-pipeline cache (application/pipeline.hpp) and the pools of staging and uniform
// buffers (pool.hpp). A copy is a clone: it shares the device, the queue, the cache, both pools
// and the topology by reference count, so all clones of one acquired device build each pipeline
// once and recycle into one pair of pools. Nothing is ever destroyed explicitly; every WebGPU
// object goes with its last holder.
//
// Every WebGPU call that can fail runs inside an ErrorScope; its error comes back as a
// TarvexError. Buffer sizes and launch sizes are checked against the device's own limits before
// any call, so WebGPU validation is a second line, not the first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "dorvan/locality.hpp"
#include "quellis_sync/concurrent_hash_map.hpp"
#include "quellis_sync/sharded_resource_pool.hpp"
#include "tarvex_core/device.hpp"
#include "tarvex_core/error.hpp"
#include "tarvex_webgpu/infrastructure/buffer.hpp"
#include "tarvex_webgpu/infrastructure/events.hpp"
#include "tarvex_webgpu/infrastructure/handle.hpp"
#include "tarvex_webgpu/infrastructure/pipeline_cache.hpp"
#include "tarvex_webgpu/infrastructure/pool_buffer.hpp"

namespace tarvex_webgpu {

using tarvex_core::PlacementHint;
using tarvex_core::Result;
using tarvex_core::TarvexError;

// The adapter's description, with its texts copied out of WebGPU's record.
struct AdapterInfo {
    std::string vendor;
    std::string architecture;
    std::string device;
    std::string description;
    WGPUBackendType backend_type = WGPUBackendType_Undefined;
    WGPUAdapterType adapter_type = WGPUAdapterType_Unknown;
    std::uint32_t vendor_id = 0;
    std::uint32_t device_id = 0;
    std::uint32_t subgroup_min_size = 0;
    std::uint32_t subgroup_max_size = 0;
};

using PipelineCache =
    quellis_sync::ConcurrentHashMap<PipelineCacheKey, std::shared_ptr<PipelineCell>>;
using BufferPool = quellis_sync::ShardedResourcePool<PoolBuffer>;

class WebGpuDevice {
public:
    // Pool bounds: four shards each, so at most 2 staging buffers / 128 MiB and 8 uniform
    // buffers / 256 KiB per shard.
    static constexpr std::uint64_t kStagingPoolCount = 8;
    static constexpr std::uint64_t kStagingPoolBytes = 512ULL << 20;
    static constexpr std::uint64_t kUniformPoolCount = 32;
    static constexpr std::uint64_t kUniformPoolBytes = 1ULL << 20;
    static constexpr std::size_t kPipelineCacheSegments = 16;

    // Builds the handle around a device that was created with `events`' callbacks (every handle
    // of one device must share its events: they serialise its error scopes): a fresh pipeline
    // cache and fresh pools; no adapter data. Cannot fail.
    static WebGpuDevice create(gpu::Device device, gpu::Queue queue,
                               std::shared_ptr<DeviceEvents> events);

    // Acquires an adapter (high performance first, then one retry with a low-power fallback
    // adapter) and a device with this label, these required features and these required
    // limits (`limits.nextInChain` may carry wgpu-native's WGPUNativeLimits). Fails with
    // NoAdapter "No compatible GPU adapter or device could be acquired." after both attempts.
    static Result<WebGpuDevice> try_default_with_features_and_limits(
        std::string_view label, std::span<const WGPUFeatureName> features,
        const WGPULimits& limits);

    // Records the adapter's information, limits and the topology derived from them.
    WebGpuDevice with_adapter_metadata(const gpu::Adapter& adapter) &&;

    // The tier a buffer made with this hint lives in: Device, or Allocation "WEBGPU cannot
    // guarantee requested memory tier <Tier>; use Device placement".
    Result<dorvan::MemoryTier> device_tier(PlacementHint hint) const;

    // ---- buffers ----------------------------------------------------------------------------

    // A new storage buffer ("tarvex-upload") holding a copy of `data`.
    template <DeviceElement T>
    Result<WebGpuBuffer<T>> upload_with_hint(std::span<const T> data, PlacementHint hint) const {
        auto buffer = TRY(upload_bytes(data.data(), data.size(), sizeof(T), hint));
        return WebGpuBuffer<T>{std::move(buffer), data.size(), dorvan::MemoryTier::Device};
    }

    // A new zero-filled storage buffer ("tarvex-storage") of `len` elements.
    template <DeviceElement T>
    Result<WebGpuBuffer<T>> alloc_zeroed_with_hint(std::size_t len, PlacementHint hint) const {
        auto buffer = TRY(alloc_zeroed_bytes(len, sizeof(T), hint));
        return WebGpuBuffer<T>{std::move(buffer), len, dorvan::MemoryTier::Device};
    }

    // Queues a write of `data` into `buffer` from element `offset` on.
    template <DeviceElement T>
    Result<void> write_sub_buffer(const WebGpuBuffer<T>& buffer, std::size_t offset,
                                  std::span<const T> data) const {
        return write_sub_bytes(buffer.buffer, buffer.len, offset, data.data(), data.size(),
                               sizeof(T));
    }

    template <DeviceElement T>
    static Result<std::size_t> byte_size(std::size_t len) {
        return element_bytes(len, sizeof(T));
    }
    static Result<std::size_t> element_bytes(std::size_t len, std::size_t element_size);

    // `size` rounded up to a multiple of `alignment` (non-zero, not necessarily a power of two).
    static Result<std::size_t> aligned_size(std::size_t size, std::size_t alignment);

    // ---- pools and download -----------------------------------------------------------------

    // A map-read buffer of at least n bytes rounded up to 8, from the pool or new.
    Result<gpu::Buffer> get_staging_buffer(std::size_t n) const;
    // A uniform buffer of at least n bytes rounded up to 4, from the pool or new.
    Result<gpu::Buffer> get_uniform_buffer(std::size_t n) const;
    void recycle_staging_buffer(gpu::Buffer buffer) const;
    void recycle_uniform_buffer(gpu::Buffer buffer) const;

    // Empties the staging pool, then the uniform pool (what dropping a Python Device does);
    // leaves the pools of a device inherited through fork alone.
    void clear_pools() const;

    // Copies the first `copy_bytes` of `source` to the host through a pooled staging buffer,
    // waits for the device, and stores the first `read_bytes` into `destination` (which must
    // hold exactly read_bytes / sizeof(T) elements). The destination is untouched on failure.
    template <DeviceElement T>
    Result<void> stage_and_read(const gpu::Buffer& source, std::size_t copy_bytes,
                                std::size_t read_bytes, std::span<T> destination) const {
        base::fatal_unless(read_bytes % sizeof(T) == 0,
                           "invariant: read size is a whole number of elements");
        base::fatal_unless(destination.size() == read_bytes / sizeof(T),
                           "invariant: destination holds exactly the read elements");
        return stage_and_read_bytes(source, copy_bytes, read_bytes, alignof(T), destination.data(),
                                    label::kDownload, {});
    }

    // Commands recorded into a read-back's own encoder ahead of its copy (under its error scope).
    using RecordBeforeCopy = std::function<void(WGPUCommandEncoder)>;

    // `stage_and_read` whose command buffer (labelled `label`) first records `before_copy`, so
    // the kernel that fills `source` and the read-back of its result are one submission.
    template <DeviceElement T>
    Result<void> stage_and_read_after(const RecordBeforeCopy& before_copy, std::string_view label,
                                      const gpu::Buffer& source, std::size_t copy_bytes,
                                      std::size_t read_bytes, std::span<T> destination) const {
        base::fatal_unless(read_bytes % sizeof(T) == 0,
                           "invariant: read size is a whole number of elements");
        base::fatal_unless(destination.size() == read_bytes / sizeof(T),
                           "invariant: destination holds exactly the read elements");
        return stage_and_read_bytes(source, copy_bytes, read_bytes, alignof(T), destination.data(),
                                    label, before_copy);
    }

    // ---- queued writes ------------------------------------------------------------------------

    // wgpu carries uploads and queue writes into their buffers with the next submission and keeps
    // each one's staging copy (and the target buffer, even when dropped) until then. So queued
    // writes are charged against a budget, their bytes plus a fixed overhead each, and once it is
    // spent the write that spent it submits an empty batch; every submission refills the budget.
    // Memory held for writes is thus bounded without a submission per write (which costs more
    // than a small upload).
    static constexpr std::uint64_t kQueuedWriteBudgetBytes = 1ULL << 20;
    static constexpr std::uint64_t kQueuedWriteOverheadBytes = 4ULL << 10;
    void note_queue_submitted() const {
        unsubmitted_write_bytes_->store(0, std::memory_order_relaxed);
    }

    // ---- fork ---------------------------------------------------------------------------------

    // False in a forked child for a device acquired by its parent: the child inherits the
    // handles but not the driver's threads, so work submitted there would never complete and
    // the handles are left alone (handle.hpp). The allocation, write, submission and download
    // entry points refuse such a device before any WebGPU call, with `make`(kInheritedDevice).
    bool acquired_by_this_process() const { return device_.made_in_this_process(); }
    Result<void> require_acquired_by_this_process(TarvexError (*make)(std::string)) const;
    static constexpr std::string_view kInheritedDevice =
        "the device was acquired before this process was forked and cannot be used in the child; "
        "acquire a new device there";

    // ---- parts ------------------------------------------------------------------------------

    WGPUDevice device() const { return device_.get(); }
    WGPUQueue queue() const { return queue_.get(); }
    const gpu::Device& device_handle() const { return device_; }
    const gpu::Queue& queue_handle() const { return queue_; }
    DeviceEvents& events() const { return *events_; }
    const std::shared_ptr<DeviceEvents>& events_handle() const { return events_; }
    // The device's own limits (what validation checks against).
    const WGPULimits& limits() const { return *limits_; }
    const std::optional<WGPULimits>& adapter_limits() const { return adapter_limits_; }
    const std::optional<AdapterInfo>& adapter_info() const { return adapter_info_; }
    const std::shared_ptr<const dorvan::GpuTopology>& topology() const { return topology_; }
    PipelineCache& pipeline_cache() const { return *pipeline_cache_; }
    PipelineBuildLog& pipeline_builds() const { return *pipeline_builds_; }
    BufferPool& staging_pool() const { return *staging_pool_; }
    BufferPool& uniform_pool() const { return *uniform_pool_; }

private:
    WebGpuDevice() = default;

    Result<gpu::Buffer> upload_bytes(const void* data, std::size_t len, std::size_t element_size,
                                     PlacementHint hint) const;
    Result<gpu::Buffer> alloc_zeroed_bytes(std::size_t len, std::size_t element_size,
                                           PlacementHint hint) const;
    Result<void> write_sub_bytes(const gpu::Buffer& buffer, std::size_t buffer_len,
                                 std::size_t offset, const void* data, std::size_t len,
                                 std::size_t element_size) const;
    // Queues a write of whole words into `buffer` and charges it against the budget; a WebGPU
    // error becomes `make`(its text).
    Result<void> queue_write(const gpu::Buffer& buffer, std::uint64_t byte_offset, const void* data,
                             std::size_t bytes, TarvexError (*make)(std::string)) const;
    // Charges a queued write of `bytes` against the budget, submitting when it is spent.
    void settle_queued_write(std::uint64_t bytes) const;
    Result<void> stage_and_read_bytes(const gpu::Buffer& source, std::size_t copy_bytes,
                                      std::size_t read_bytes, std::size_t alignment,
                                      void* destination, std::string_view label,
                                      const RecordBeforeCopy& before_copy) const;

    std::optional<WGPULimits> adapter_limits_;
    std::optional<AdapterInfo> adapter_info_;
    gpu::Device device_;
    gpu::Queue queue_;
    std::shared_ptr<PipelineCache> pipeline_cache_;
    std::shared_ptr<PipelineBuildLog> pipeline_builds_;
    std::shared_ptr<BufferPool> staging_pool_;
    std::shared_ptr<BufferPool> uniform_pool_;
    std::shared_ptr<const dorvan::GpuTopology> topology_;
    std::shared_ptr<DeviceEvents> events_;
    std::shared_ptr<const WGPULimits> limits_;
    std::shared_ptr<std::atomic<std::uint64_t>> unsubmitted_write_bytes_;
};

static_assert(tarvex_core::ComputeDevice<WebGpuDevice, float>);

// The entry of the CUDA backend, which is not built in: always NoAdapter.
class CudaDevice {
public:
    static Result<CudaDevice> try_default();

private:
    CudaDevice() = default;
};

}  // namespace tarvex_webgpu
