// The one device of the test process (lavapipe compiles every pipeline anew per device),
// acquired with the limits the Python layer asks for, and small helpers over it.
#pragma once

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <vector>

#include "omnar/layout.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"

namespace tarvex_webgpu::testing {

inline const WebGpuDevice& test_device() {
    static const WebGpuDevice device = [] {
        const RequestedLimits limits;
        auto acquired = WebGpuDevice::try_default_with_features_and_limits("tarvex-test-device", {}, limits.get());
        if (!acquired) base::fatal("test device", tarvex_core::to_string(acquired.error()));
        return std::move(*acquired);
    }();
    return device;
}

inline WebGpuBuffer<float> upload(std::span<const float> data) {
    auto buffer = test_device().upload_with_hint<float>(data, PlacementHint::none());
    if (!buffer) base::fatal("upload", tarvex_core::to_string(buffer.error()));
    return std::move(*buffer);
}

inline std::vector<float> download(const WebGpuBuffer<float>& buffer) {
    std::vector<float> host(buffer.len);
    const std::size_t bytes = buffer.len * sizeof(float);
    auto read = test_device().stage_and_read<float>(buffer.buffer, bytes, bytes, host);
    if (!read) base::fatal("download", tarvex_core::to_string(read.error()));
    return host;
}

inline std::string text_of(const tarvex_core::TarvexError& error) { return tarvex_core::to_string(error); }

// Element (r, c) of host `storage` seen through `layout` (the reference walk of strided kernels).
inline float element_at(const std::vector<float>& storage, const omnar::Layout<2>& layout, std::size_t r,
                        std::size_t c) {
    const std::int64_t at = static_cast<std::int64_t>(layout.offset) + static_cast<std::int64_t>(r) * layout.strides[0] +
                            static_cast<std::int64_t>(c) * layout.strides[1];
    return storage.at(static_cast<std::size_t>(at));
}

// `n` floats drawn uniformly from [lo, hi) by a seeded generator: the same values on every run.
inline std::vector<float> random_floats(std::size_t n, unsigned seed, float lo, float hi) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> values(n);
    for (float& v : values) v = dist(gen);
    return values;
}

}  // namespace tarvex_webgpu::testing
