// The one device of the test process (lavapipe compiles every pipeline anew per device),
// acquired with the limits the Python layer asks for, and small helpers over it; the shared
// kit's generators come with it (this suite's random values are its `uniform_real` stream).
#pragma once

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <vector>

#include "omnar/layout.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"
#include "test_support/random.hpp"

namespace tarvex_webgpu::testing {

// The suite's helpers and the kit under one name.
using namespace ::test_support;

inline const WebGpuDevice& test_device() {
    static const WebGpuDevice device = [] {
        const RequestedLimits limits;
        auto acquired = WebGpuDevice::try_default_with_features_and_limits("tarvex-test-device", {},
                                                                           limits.get());
        if (!acquired) base::fatal("test device", tarvex_core::to_string(acquired.error()));
        return std::move(*acquired);
    }();
    return device;
}

// A second device whose grid holds at most 3 workgroups a side, for kernels that must cover work
// past the device's per-dimension limit: small shapes there take the paths long ones take on the
// test device.
inline const WebGpuDevice& cut_grid_device() {
    static const WebGpuDevice device = [] {
        const RequestedLimits requested;
        WGPULimits limits = requested.get();
        limits.maxComputeWorkgroupsPerDimension = 3;
        auto acquired =
            WebGpuDevice::try_default_with_features_and_limits("tarvex-cut-grid", {}, limits);
        if (!acquired) base::fatal("cut-grid device", tarvex_core::to_string(acquired.error()));
        return std::move(*acquired);
    }();
    return device;
}

inline WebGpuBuffer<float> upload(std::span<const float> data,
                                  const WebGpuDevice& device = test_device()) {
    auto buffer = device.upload_with_hint<float>(data, PlacementHint::none());
    if (!buffer) base::fatal("upload", tarvex_core::to_string(buffer.error()));
    return std::move(*buffer);
}

inline std::vector<float> download(const WebGpuBuffer<float>& buffer,
                                   const WebGpuDevice& device = test_device()) {
    std::vector<float> host(buffer.len);
    const std::size_t bytes = buffer.len * sizeof(float);
    auto read = device.stage_and_read<float>(buffer.buffer, bytes, bytes, host);
    if (!read) base::fatal("download", tarvex_core::to_string(read.error()));
    return host;
}

inline std::string text_of(const tarvex_core::TarvexError& error) {
    return tarvex_core::to_string(error);
}

inline constexpr float kInf = std::numeric_limits<float>::infinity();
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// What an output buffer is filled with where a test checks which elements a kernel leaves alone.
inline constexpr float kSentinel = -7.25F;

// The dense row-major layout of a rows x cols matrix.
inline omnar::Layout<2> row_major(std::size_t rows, std::size_t cols) {
    return omnar::Layout<2>{{rows, cols}, {static_cast<std::int64_t>(cols), 1}, 0};
}

// Element (r, c) of host `storage` seen through `layout` (the reference walk of strided kernels).
inline float element_at(const std::vector<float>& storage, const omnar::Layout<2>& layout,
                        std::size_t r, std::size_t c) {
    const std::int64_t at = static_cast<std::int64_t>(layout.offset) +
                            static_cast<std::int64_t>(r) * layout.strides[0] +
                            static_cast<std::int64_t>(c) * layout.strides[1];
    return storage.at(static_cast<std::size_t>(at));
}

}  // namespace tarvex_webgpu::testing
