// The one route of every host-routed operation: check the operand, read its whole buffer back,
// view it through its own layout, run the host routine, upload the factors in order. Each
// operation is a few lines over these steps.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "application/decomposition/blocked_common.hpp"
#include "base/expected.hpp"
#include "omnar/array.hpp"
#include "omnar/layout.hpp"
#include "tarvex_core/domain/decomposition.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/application/result_size.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// All a.len values of `a` (none read for an empty buffer). Waits for the GPU.
Result<std::vector<float>> read_whole(const WebGpuDevice& device, const WebGpuBuffer<float>& a);

// `routine` (ArrayView -> omnar::Result<T>) run on the read-back operand seen through its layout,
// after the layout is checked against the buffer; its failure becomes Dispatch
// "<failure><array error>". Nothing for an operand with no element, which is not read back.
// The `results` the routine would form are checked against the device's buffer limit before
// anything is read back or computed, so a result the device must refuse costs no host memory.
template <class Routine>
auto on_host(const WebGpuDevice& device, DeviceView<2> a, std::string_view failure,
             std::initializer_list<ResultExtent> results, Routine&& routine)
    -> Result<std::optional<
        typename std::invoke_result_t<Routine, const omnar::ArrayView&>::value_type>> {
    using Host = typename std::invoke_result_t<Routine, const omnar::ArrayView&>::value_type;
    TRY(a.validate());
    if (a.layout.shape[0] == 0 || a.layout.shape[1] == 0) return std::optional<Host>();
    TRY(require_results_fit(device, results));
    auto values = TRY(read_whole(device, a.buffer));
    auto result = std::forward<Routine>(routine)(omnar::ArrayView(values, a.layout));
    if (!result) return host_failure(failure, result.error());
    return std::optional<Host>(std::move(*result));
}

// `on_host` for a routine that needs a square operand: the square-matrix text comes first.
template <class Routine>
auto square_on_host(const WebGpuDevice& device, DeviceView<2> a, std::string_view failure,
                    std::initializer_list<ResultExtent> results, Routine&& routine)
    -> decltype(on_host(device, a, failure, results, std::forward<Routine>(routine))) {
    TRY(tarvex_core::domain::decomposition::validate_square_operand(a.layout, a.buffer.len));
    return on_host(device, a, failure, results, std::forward<Routine>(routine));
}

// Uploads each factor into a new buffer, in order; on a failure the earlier buffers go.
template <std::size_t N>
Result<std::array<WebGpuBuffer<float>, N>> upload_all(
    const WebGpuDevice& device, const std::array<std::span<const float>, N>& factors) {
    std::array<WebGpuBuffer<float>, N> buffers;
    for (std::size_t i = 0; i < N; ++i) {
        auto buffer = TRY(device.upload_with_hint<float>(factors[i], PlacementHint::none()));
        buffers[i] = std::move(buffer);
    }
    return buffers;
}

// N new 0-byte storage buffers.
template <std::size_t N, class T = float>
Result<std::array<WebGpuBuffer<T>, N>> empty_buffers(const WebGpuDevice& device) {
    std::array<WebGpuBuffer<T>, N> buffers;
    for (WebGpuBuffer<T>& slot : buffers) {
        auto buffer = TRY(device.alloc_zeroed_with_hint<T>(0, PlacementHint::none()));
        slot = std::move(buffer);
    }
    return buffers;
}

// The factors `spans(host)` names, uploaded in order; N empty buffers when there is no host result.
template <std::size_t N, class Host, class Spans>
Result<std::array<WebGpuBuffer<float>, N>> upload_factors(const WebGpuDevice& device,
                                                          const std::optional<Host>& host,
                                                          Spans&& spans) {
    if (!host) return empty_buffers<N>(device);
    return upload_all<N>(device, std::forward<Spans>(spans)(*host));
}

// A [0, 0] host array.
omnar::Array<2> empty_matrix();

}  // namespace tarvex_webgpu::decomposition::detail
