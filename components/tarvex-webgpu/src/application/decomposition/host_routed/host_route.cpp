#include "application/decomposition/host_routed/host_route.hpp"

#include "base/expected.hpp"

namespace tarvex_webgpu::decomposition::detail {

Result<std::vector<float>> read_whole(const WebGpuDevice& device, const WebGpuBuffer<float>& a) {
    // The whole buffer, not just what the layout reaches: the host routine reads through it.
    std::vector<float> values(a.len, 0.0F);
    if (a.len == 0) return values;
    auto bytes = TRY(WebGpuDevice::byte_size<float>(a.len));
    TRY(device.stage_and_read<float>(a.buffer, bytes, bytes, values));
    return values;
}

omnar::Array<2> empty_matrix() {
    auto empty = omnar::Array<2>::from_vec({0, 0}, {});
    if (!empty) {
        base::fatal("invariant: shape [0,0] is consistent with an empty vec",
                    omnar::debug_string(empty.error()));
    }
    return std::move(*empty);
}

}  // namespace tarvex_webgpu::decomposition::detail
