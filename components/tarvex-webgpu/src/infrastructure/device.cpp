// Device acquisition (with its one low-power fallback retry), the handle's construction, the
// adapter data it keeps, and the placement rule.
#include "tarvex_webgpu/infrastructure/device.hpp"

#include "base/text.hpp"
#include "infrastructure/acquisition.hpp"
#include "infrastructure/fork.hpp"

namespace tarvex_webgpu {

namespace {

// Returns an owned copy, so the text outlives the driver's view; with_adapter_metadata depends on
// this when it frees the adapter info.
std::string copy_text(WGPUStringView view) {
    if (view.data == nullptr) return {};
    // WGPU_STRLEN marks a null-terminated view. Otherwise the length decides and no terminator is
    // needed: "abcdef" with length 3 gives "abc".
    return view.length == WGPU_STRLEN ? std::string(view.data)
                                      : std::string(view.data, view.length);
}

WGPULimits query_device_limits(WGPUDevice device) {
    WGPULimits limits = WGPU_LIMITS_INIT;
    limits.nextInChain = nullptr;
    // A failed query counts as a broken invariant, not as an error the caller could handle.
    if (driver::call(wgpuDeviceGetLimits, device, &limits) != WGPUStatus_Success) {
        base::fatal("invariant: a live device reports its limits");
    }
    return limits;
}

}  // namespace

WebGpuDevice WebGpuDevice::create(gpu::Device device, gpu::Queue queue,
                                  std::shared_ptr<DeviceEvents> events) {
    base::fatal_unless(device && queue && events,
                       "invariant: a device handle is built from a live device");
    WebGpuDevice handle;
    // Queried before the move below, while `device` still holds the WebGPU device.
    handle.limits_ = std::make_shared<const WGPULimits>(query_device_limits(device.get()));
    handle.device_ = std::move(device);
    handle.queue_ = std::move(queue);
    handle.pipeline_cache_ = std::make_shared<PipelineCache>(kPipelineCacheSegments);
    handle.pipeline_builds_ = std::make_shared<PipelineBuildLog>();
    handle.staging_pool_ = std::make_shared<BufferPool>(kStagingPoolCount, kStagingPoolBytes);
    handle.uniform_pool_ = std::make_shared<BufferPool>(kUniformPoolCount, kUniformPoolBytes);
    handle.events_ = std::move(events);
    handle.unsubmitted_write_bytes_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    return handle;
}

// Consumes the handle and returns it with the adapter's data added. A failed query is not an
// error: the matching field is simply not assigned, and the topology is still built.
WebGpuDevice WebGpuDevice::with_adapter_metadata(const gpu::Adapter& adapter) && {
    topology_.reset();

    WGPUAdapterInfo raw = WGPU_ADAPTER_INFO_INIT;
    if (driver::call(wgpuAdapterGetInfo, adapter.get(), &raw) == WGPUStatus_Success) {
        adapter_info_ = AdapterInfo{copy_text(raw.vendor), copy_text(raw.architecture),
                                    copy_text(raw.device), copy_text(raw.description),
                                    raw.backendType,       raw.adapterType,
                                    raw.vendorID,          raw.deviceID,
                                    raw.subgroupMinSize,   raw.subgroupMaxSize};
        // The strings were copied above, so the driver's can go. Only a successful query reaches
        // this, since only then were members filled in.
        driver::call(wgpuAdapterInfoFreeMembers, raw);
    }
    WGPULimits limits = WGPU_LIMITS_INIT;
    limits.nextInChain = nullptr;
    if (driver::call(wgpuAdapterGetLimits, adapter.get(), &limits) == WGPUStatus_Success)
        adapter_limits_ = limits;

    auto topology = std::make_shared<dorvan::GpuTopology>();
    if (adapter_info_) {
        // The smallest size is recorded: an adapter reporting 8 to 32 gives 8.
        topology->subgroup_size = adapter_info_->subgroup_min_size;
        const WGPUAdapterType type = adapter_info_->adapter_type;
        // Integrated and CPU adapters work in system memory, hence Dram. Discrete and unknown
        // types both count as Device.
        topology->memory_tier =
            (type == WGPUAdapterType_IntegratedGPU || type == WGPUAdapterType_CPU)
                ? dorvan::MemoryTier::Dram
                : dorvan::MemoryTier::Device;
    } else {
        // Without adapter info the tier is taken to be Device, and subgroup_size keeps its initial
        // value.
        topology->memory_tier = dorvan::MemoryTier::Device;
    }
    topology_ = std::move(topology);
    return std::move(*this);
}

// Both attempts share the instance, label, features and limits; only the adapter options differ.
// The first one that yields a device wins, and if neither does the caller gets a no-adapter error.
Result<WebGpuDevice> WebGpuDevice::try_default_with_features_and_limits(
    std::string_view label, std::span<const WGPUFeatureName> features, const WGPULimits& limits) {
    gpu::Instance instance = acquisition::create_instance();

    WGPURequestAdapterOptions preferred = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    preferred.powerPreference = WGPUPowerPreference_HighPerformance;
    preferred.forceFallbackAdapter = false;
    WGPURequestAdapterOptions fallback = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    fallback.powerPreference = WGPUPowerPreference_LowPower;
    fallback.forceFallbackAdapter = true;

    // Exactly one retry; the first attempt's errors are not reported.
    for (const WGPURequestAdapterOptions& options : {preferred, fallback}) {
        std::optional<acquisition::Acquired> acquired =
            acquisition::try_acquire(instance, options, label, features, limits);
        if (!acquired) continue;
        // Noted before the handle is handed out, so any fork made after the caller has the device
        // registers the exit handler for the child.
        fork_policy::note_driver_loaded();
        // Device, queue and events move into the handle; the adapter stays behind in `acquired`
        // and is only queried for its data.
        return create(std::move(acquired->device), std::move(acquired->queue),
                      std::move(acquired->events))
            .with_adapter_metadata(acquired->adapter);
    }
    return std::unexpected(
        TarvexError::no_adapter("No compatible GPU adapter or device could be acquired."));
}

// Grants Device and nothing else, and does not consult the topology: a Dram request fails even on
// an integrated adapter whose topology says Dram. No hint means Device.
Result<dorvan::MemoryTier> WebGpuDevice::device_tier(PlacementHint hint) const {
    const dorvan::MemoryTier requested = hint.tier.value_or(dorvan::MemoryTier::Device);
    if (requested == dorvan::MemoryTier::Device) return dorvan::MemoryTier::Device;
    return std::unexpected(
        TarvexError::allocation(base::cat("WEBGPU cannot guarantee requested memory tier ",
                                          dorvan::to_string(requested), "; use Device placement")));
}

// The caller chooses the error kind through `make`: for the same inherited device, create_buffer
// reports an allocation error and stage_and_read_bytes a transfer error.
Result<void> WebGpuDevice::require_acquired_by_this_process(
    TarvexError (*make)(std::string)) const {
    if (acquired_by_this_process()) return {};
    return std::unexpected(make(std::string(kInheritedDevice)));
}

void WebGpuDevice::clear_pools() const {
    // An inherited device's pools may have been locked by a parent thread at the fork.
    if (!acquired_by_this_process()) return;
    staging_pool_->clear();
    uniform_pool_->clear();
}

Result<CudaDevice> CudaDevice::try_default() {
    return std::unexpected(
        TarvexError::no_adapter("the CUDA backend is not built into this module"));
}

}  // namespace tarvex_webgpu
