#include "application/decomposition/blocked_common.hpp"

#include "application/decomposition/trailing_pass.hpp"
#include "omnar/text.hpp"

namespace tarvex_webgpu::decomposition::detail {

Result<WebGpuBuffer<float>> working_copy(const WebGpuDevice& device, const WebGpuBuffer<float>& a, std::size_t len,
                                         std::string_view label) {
    auto working = device.alloc_zeroed_with_hint<float>(len, PlacementHint::none());
    if (!working) return working;
    auto bytes = WebGpuDevice::byte_size<float>(len);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto copied = copy_buffer(device, a.buffer, working->buffer, *bytes, label); !copied) {
        return std::unexpected(std::move(copied.error()));
    }
    return working;
}

omnar::ArrayView empty_view() { return omnar::ArrayView({}, omnar::Layout<2>{{0, 0}, {0, 1}, 0}); }

std::unexpected<TarvexError> host_failure(std::string_view prefix, const omnar::OmnarError& error) {
    return tarvex_core::dispatch_error(omnar::cat(prefix, omnar::to_string(error)));
}

omnar::Array<2> square_factor(std::size_t n, std::vector<float> values) {
    auto factor = omnar::Array<2>::from_vec({n, n}, std::move(values));
    if (!factor) omnar::fatal("valid square factor", omnar::debug_string(factor.error()));
    return std::move(*factor);
}

}  // namespace tarvex_webgpu::decomposition::detail
