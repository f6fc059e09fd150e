// The trailing update of the blocked LU: C -= L21·U12 on the working matrix, by the kernel
// "tarvex-gemm" (lu_gemm_update.wgsl), whose uniform record `GemmMeta` is filled here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "application/decomposition/trailing_pass.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// The kernel's uniform record: three vec4<u32>, 48 bytes, little-endian.
struct GemmMeta {
    std::array<std::uint32_t, 4> shape{};    // rows of C, columns of C, inner dimension, 0
    std::array<std::uint32_t, 4> strides{};  // row strides of C, A, B, 0
    std::array<std::uint32_t, 4> offsets{};  // element offsets of C[0][0], A[0][0], B[0][0], 0
};
static_assert(sizeof(GemmMeta) == 48);
inline constexpr uniform::WgslStruct kGemmMetaWgsl{
    "GemmMeta", sizeof(GemmMeta),
    std::array{uniform::WgslField{"shape", "vec4<u32>", offsetof(GemmMeta, shape)},
               uniform::WgslField{"strides", "vec4<u32>", offsetof(GemmMeta, strides)},
               uniform::WgslField{"offsets", "vec4<u32>", offsetof(GemmMeta, offsets)}}};

// For the block of width w at row and column k of the row-major n x n `working` matrix, with
// t = n - k - w > 0 trailing rows: C (t x t at (k+w, k+w)) -= A (t x w at (k+w, k)) · B (w x t
// at (k, k+w)). Adds one dispatch to `batch`.
Result<void> add_gemm_update(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                             std::size_t n, std::size_t k, std::size_t w, PassBatch& batch);
Result<void> add_gemm_update(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                             std::size_t n, std::size_t k, std::size_t w,
                             const TrailingKernel& layout, PassBatch& batch);
// The register-tiled kernel; a test passes another `layout` to the same launcher.
TrailingKernel gemm_kernel();

}  // namespace tarvex_webgpu::decomposition::detail
