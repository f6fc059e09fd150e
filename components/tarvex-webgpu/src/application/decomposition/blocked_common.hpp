// Steps the blocked LU, Cholesky and QR share around their block loops: the operand checks and
// device buffers of the square ones, the empty view their n = 0 host calls take, host failures
// as Dispatch errors and the final host factor as an array.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// n of the operand of a square blocked decomposition: square, fitting its buffer, then dense,
// C-contiguous and at offset 0 (`operation` names it in the refusal).
Result<std::size_t> square_dense_operand(std::string_view operation, DeviceView<2> a);

// The device memory of a square blocked decomposition of order n in blocks of b columns: the
// working copy of `a` (copied on the device by a command encoder `copy_label`; submitted, not
// awaited) and the compact buffer of its n x b region transfers.
struct SquareBlockedBuffers {
    WebGpuBuffer<float> working;
    WebGpuBuffer<float> compact;
};
Result<SquareBlockedBuffers> square_blocked_buffers(const WebGpuDevice& device,
                                                    const WebGpuBuffer<float>& a, std::size_t n,
                                                    std::size_t b, std::string_view copy_label);

// A 0 x 0 view over no storage.
omnar::ArrayView empty_view();

// Dispatch "<prefix><the array error's display text>".
std::unexpected<TarvexError> host_failure(std::string_view prefix, const omnar::OmnarError& error);

// The n x n row-major factor held by `values` (exactly n * n of them).
omnar::Array<2> square_factor(std::size_t n, std::vector<float> values);

}  // namespace tarvex_webgpu::decomposition::detail
