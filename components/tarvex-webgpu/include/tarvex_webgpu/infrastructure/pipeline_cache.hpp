// The pipeline cache's key and value types. The cache itself lives in the device handle; the
// lookup and the build protocol are application/pipeline.hpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "quellis_sync/siphash.hpp"
#include "tarvex_webgpu/infrastructure/handle.hpp"

namespace tarvex_webgpu {

// (kernel, element type, template parameter): one compute pipeline each.
struct PipelineCacheKey {
    std::type_index kernel;
    std::type_index element;
    std::uint32_t parameter = 0;

    friend bool operator==(const PipelineCacheKey&, const PipelineCacheKey&) = default;

    void hash_into(quellis_sync::SipHasher13& hasher) const noexcept {
        hasher.write_int(static_cast<std::uint64_t>(kernel.hash_code()));
        hasher.write_int(static_cast<std::uint64_t>(element.hash_code()));
        hasher.write_int(parameter);
    }
};

// A once-built pipeline: empty until its first successful build, then fixed. A failed build
// leaves it empty, so the next request tries again.
struct PipelineCell {
    std::mutex build_mutex;
    gpu::ComputePipeline pipeline;  // written once, under build_mutex
};

// The kernels a device built, label and WGSL, in build order; off (and empty) until enabled, so
// that only a run that asks for the list (the cold-build benchmark) keeps the texts.
class PipelineBuildLog {
public:
    struct Build {
        std::string label;
        std::string wgsl;
    };

    void enable() { enabled_.store(true, std::memory_order_relaxed); }
    void record(std::string_view label, const std::string& wgsl) {
        // Relaxed: the flag orders nothing; the list itself is under the mutex.
        if (!enabled_.load(std::memory_order_relaxed)) return;
        std::lock_guard lock(mutex_);
        builds_.push_back({std::string(label), wgsl});
    }
    std::vector<Build> builds() const {
        std::lock_guard lock(mutex_);
        return builds_;
    }

private:
    std::atomic<bool> enabled_{false};
    mutable std::mutex mutex_;
    std::vector<Build> builds_;
};

}  // namespace tarvex_webgpu
