// What the trailing updates of the blocked LU, Cholesky and QR share: the narrowing of their
// geometry into 32-bit uniform fields and the device-side copy of the input into the working buffer. Nothing here waits for the GPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// One field of a kernel's uniform record and the host value it takes.
struct U32Field {
    std::uint32_t* field;
    std::size_t value;
    std::string_view what;
};

// Narrows each value into its field, in order; the first beyond the u32 range fails with
// Dispatch "<what> <value> exceeds u32".
Result<void> narrow_fields(std::initializer_list<U32Field> fields);

// Copies the first `bytes` of `source` into `destination` in one command encoder `label`;
// submitted, not awaited.
Result<void> copy_buffer(const WebGpuDevice& device, const gpu::Buffer& source, const gpu::Buffer& destination,
                         std::size_t bytes, std::string_view label);

// ceil(extent / 16): the 16 x 16 tiles of the GEMM and SYRK updates along one side.
inline std::uint32_t tiles_of_16(std::uint32_t extent) { return extent / 16 + (extent % 16 != 0 ? 1 : 0); }

}  // namespace tarvex_webgpu::decomposition::detail
