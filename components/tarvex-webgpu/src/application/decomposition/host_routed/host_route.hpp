// The one route of every host-routed operation: check the operand, read its whole buffer back,
// view it through its own layout, run the host routine, upload the factors in order. Each
// operation is a few lines over these steps.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "application/decomposition/blocked_common.hpp"
#include "omnar/array.hpp"
#include "omnar/layout.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// n of a square operand (its layout checked against the buffer unless n = 0).
Result<std::size_t> square_operand(const omnar::Layout<2>& layout, std::size_t len);

// Any shape: the layout against the buffer, as Dispatch "layout rejected: <array error>".
Result<void> storage_operand(const omnar::Layout<2>& layout, std::size_t len);

// All a.len values of `a` (none read for an empty buffer). Waits for the GPU.
Result<std::vector<float>> read_whole(const WebGpuDevice& device, const WebGpuBuffer<float>& a);

// `routine` (ArrayView -> omnar::Result<T>) run on the read-back operand seen through `layout`;
// its failure becomes Dispatch "<failure><array error>".
template <class Routine>
auto run_on_host(const WebGpuDevice& device, const WebGpuBuffer<float>& a, const omnar::Layout<2>& layout,
                 std::string_view failure, Routine&& routine)
    -> Result<typename std::invoke_result_t<Routine, const omnar::ArrayView&>::value_type> {
    auto values = read_whole(device, a);
    if (!values) return std::unexpected(std::move(values.error()));
    auto result = std::forward<Routine>(routine)(omnar::ArrayView(*values, layout));
    if (!result) return host_failure(failure, result.error());
    return std::move(*result);
}

// Uploads each factor into a new buffer, in order; on a failure the earlier buffers go.
template <std::size_t N>
Result<std::array<WebGpuBuffer<float>, N>> upload_all(const WebGpuDevice& device,
                                                      const std::array<std::span<const float>, N>& factors) {
    std::array<WebGpuBuffer<float>, N> buffers;
    for (std::size_t i = 0; i < N; ++i) {
        auto buffer = device.upload_with_hint<float>(factors[i], PlacementHint::none());
        if (!buffer) return std::unexpected(std::move(buffer.error()));
        buffers[i] = std::move(*buffer);
    }
    return buffers;
}

// N new 0-byte storage buffers.
template <std::size_t N, class T = float>
Result<std::array<WebGpuBuffer<T>, N>> empty_buffers(const WebGpuDevice& device) {
    std::array<WebGpuBuffer<T>, N> buffers;
    for (WebGpuBuffer<T>& slot : buffers) {
        auto buffer = device.alloc_zeroed_with_hint<T>(0, PlacementHint::none());
        if (!buffer) return std::unexpected(std::move(buffer.error()));
        slot = std::move(*buffer);
    }
    return buffers;
}

// A [0, 0] host array.
omnar::Array<2> empty_matrix();

}  // namespace tarvex_webgpu::decomposition::detail
