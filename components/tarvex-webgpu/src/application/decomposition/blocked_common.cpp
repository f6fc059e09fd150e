/*
 * Checks the operand of the square blocked decompositions, sets up their device buffers and wraps
 * their host results and errors. The operand check comes first: it yields n, and the buffer setup
 * then copies n * n elements from the start of `a` without looking at its layout.
 */
#include "application/decomposition/blocked_common.hpp"

#include "application/decomposition/trailing_pass.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/domain/decomposition.hpp"

namespace tarvex_webgpu::decomposition::detail {

namespace {

// The decomposition works in place on this copy, so the caller's buffer keeps its input.
Result<WebGpuBuffer<float>> working_copy(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                         std::size_t len, std::string_view label) {
    auto working = TRY(device.alloc_zeroed_with_hint<float>(len, PlacementHint::none()));
    auto bytes = TRY(WebGpuDevice::byte_size<float>(len));
    TRY(copy_buffer(device, a.buffer, working.buffer, bytes, label));
    return working;
}

}  // namespace

Result<std::size_t> square_dense_operand(std::string_view operation, DeviceView<2> a) {
    auto n =
        TRY(tarvex_core::domain::decomposition::validate_square_operand(a.layout, a.buffer.len));
    TRY(tarvex_core::domain::decomposition::require_dense_operand(operation, a.layout));
    return n;
}

Result<SquareBlockedBuffers> square_blocked_buffers(const WebGpuDevice& device,
                                                    const WebGpuBuffer<float>& a, std::size_t n,
                                                    std::size_t b, std::string_view copy_label) {
    auto working = TRY(working_copy(device, a, n * n, copy_label));
    // Sized for one region at a time: n = 200 and b = 64 give 12800 floats. Cholesky passes twice
    // its block width, since its read-back spans two blocks.
    auto compact = TRY(device.alloc_zeroed_with_hint<float>(n * b, PlacementHint::none()));
    return SquareBlockedBuffers{std::move(working), std::move(compact)};
}

omnar::ArrayView empty_view() { return omnar::ArrayView({}, omnar::Layout<2>{{0, 0}, {0, 1}, 0}); }

std::unexpected<TarvexError> host_failure(std::string_view prefix, const omnar::OmnarError& error) {
    return tarvex_core::dispatch_error(base::cat(prefix, omnar::to_string(error)));
}

omnar::Array<2> square_factor(std::size_t n, std::vector<float> values) {
    auto factor = omnar::Array<2>::from_vec({n, n}, std::move(values));
    // A wrong element count is a caller's broken invariant, so it ends the process instead of
    // returning an error.
    if (!factor) base::fatal("valid square factor", omnar::debug_string(factor.error()));
    return std::move(*factor);
}

}  // namespace tarvex_webgpu::decomposition::detail
