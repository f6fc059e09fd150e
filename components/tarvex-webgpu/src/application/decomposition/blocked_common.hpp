// Steps the blocked LU, Cholesky and QR share around their block loops: the working copy of the
// input, the empty view their n = 0 host calls take, host failures as Dispatch errors and the
// final host factor as an array.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// A new storage buffer of `len` elements holding the first `len` elements of `a`, copied on the
// device by a command encoder `label`; submitted, not awaited.
Result<WebGpuBuffer<float>> working_copy(const WebGpuDevice& device, const WebGpuBuffer<float>& a, std::size_t len,
                                         std::string_view label);

// A 0 x 0 view over no storage.
omnar::ArrayView empty_view();

// Dispatch "<prefix><the array error's display text>".
std::unexpected<TarvexError> host_failure(std::string_view prefix, const omnar::OmnarError& error);

// The n x n row-major factor held by `values` (exactly n * n of them).
omnar::Array<2> square_factor(std::size_t n, std::vector<float> values);

}  // namespace tarvex_webgpu::decomposition::detail
