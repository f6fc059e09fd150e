// The trailing update of the blocked Cholesky: the lower triangle of C -= L21·L21ᵀ on the
// working matrix, by the kernel "tarvex-syrk" (cholesky_syrk_update.wgsl), whose uniform record
// `SyrkMeta` is filled here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "application/decomposition/trailing_pass.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// The kernel's uniform record, 32 bytes, little-endian.
struct SyrkMeta {
    std::uint32_t rows = 0;          // rows of C
    std::uint32_t cols = 0;          // columns of C
    std::uint32_t row_stride = 0;    // of C
    std::uint32_t col_stride = 0;    // of C
    std::uint32_t offset = 0;        // element offset of C[0][0]
    std::uint32_t panel_cols = 0;    // inner dimension, the block width
    std::uint32_t panel_offset = 0;  // element offset of the first panel row under the block
    std::uint32_t panel_stride = 0;  // row stride of the panel rows
};
static_assert(sizeof(SyrkMeta) == 32);
// WGSL pairs rows and columns, and the two strides, into vectors.
inline constexpr uniform::WgslStruct kSyrkMetaWgsl{
    "SyrkMeta", sizeof(SyrkMeta),
    std::array{uniform::WgslField{"shape", "vec2<u32>", offsetof(SyrkMeta, rows)},
               uniform::WgslField{"strides", "vec2<u32>", offsetof(SyrkMeta, row_stride)},
               uniform::WgslField{"offset", "u32", offsetof(SyrkMeta, offset)},
               uniform::WgslField{"panel_cols", "u32", offsetof(SyrkMeta, panel_cols)},
               uniform::WgslField{"panel_offset", "u32", offsetof(SyrkMeta, panel_offset)},
               uniform::WgslField{"panel_stride", "u32", offsetof(SyrkMeta, panel_stride)}}};

// For the block of width w at row and column k of the row-major n x n `working` matrix, with
// t = n - k - w > 0 trailing rows: C (t x t at (k+w, k+w)) -= P·Pᵀ on and below C's diagonal,
// P = the t x w panel at (k+w, k). Adds one dispatch to `batch`.
Result<void> add_syrk_update(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                             std::size_t n, std::size_t k, std::size_t w, PassBatch& batch);
Result<void> add_syrk_update(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                             std::size_t n, std::size_t k, std::size_t w,
                             const TrailingKernel& layout, PassBatch& batch);
// The register-tiled kernel; a test passes another `layout` to the same launcher.
TrailingKernel syrk_kernel();

}  // namespace tarvex_webgpu::decomposition::detail
