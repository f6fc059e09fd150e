// The pipeline cache's key and value types. The cache itself lives in the device handle; the
// lookup and the build protocol are application/pipeline.hpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <typeindex>
#include <typeinfo>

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

}  // namespace tarvex_webgpu
