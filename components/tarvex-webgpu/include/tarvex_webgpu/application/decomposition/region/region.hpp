// Matrix-region transfers: how the blocked decompositions move a rectangle of a row-major device
// matrix (a column panel, a row band) to the host and back.
//
// Both directions go through a compact device buffer that the calling decomposition allocates
// once, with the capacity of its largest region, and passes to every transfer: the region is
// gathered into it (or scattered from it) by a small kernel, so the bus carries rows * cols
// values whatever the matrix's row stride, and no transfer allocates device memory. The host side
// holds the region compact and row-major (region row r at r * cols). Neither the host code nor
// the kernels check that the region lies inside the matrix: that is the caller's contract.
//
// Ordering needs nothing extra: every transfer goes through the device's one queue, so a
// decomposition may alternate downloads, uploads and its own dispatches on one compact buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::region {

// Element (r, c) of the region is matrix element (row_start + r) * stride + (col_start + c).
struct MatrixRegion {
    std::size_t stride = 0;  // elements per matrix row
    std::size_t row_start = 0;
    std::size_t col_start = 0;
    std::size_t rows = 0;
    std::size_t cols = 0;
};

// The uniform record of the gather and scatter kernels, little-endian, 20 bytes.
struct RegionCopyMeta {
    std::uint32_t stride = 0;
    std::uint32_t row_start = 0;
    std::uint32_t col_start = 0;
    std::uint32_t rows = 0;
    std::uint32_t cols = 0;
};
static_assert(sizeof(RegionCopyMeta) == 20);
inline constexpr uniform::WgslStruct kRegionCopyMetaWgsl{
    "RegionCopyMeta", sizeof(RegionCopyMeta),
    std::array{uniform::WgslField{"stride", "u32", offsetof(RegionCopyMeta, stride)},
               uniform::WgslField{"row_start", "u32", offsetof(RegionCopyMeta, row_start)},
               uniform::WgslField{"col_start", "u32", offsetof(RegionCopyMeta, col_start)},
               uniform::WgslField{"rows", "u32", offsetof(RegionCopyMeta, rows)},
               uniform::WgslField{"cols", "u32", offsetof(RegionCopyMeta, cols)}}};

// The region narrowed to u32; Transfer "region <field> <value> exceeds u32" for the first field
// (stride, row_start, col_start, rows, cols) beyond it.
Result<RegionCopyMeta> region_meta(const MatrixRegion& region);

// A workgroup count as u32; Dispatch "region kernel workgroup count <n> exceeds u32::MAX".
Result<std::uint32_t> checked_wg_x(std::size_t workgroups);

// Gathers the region into `compact`, reads it back and leaves exactly rows * cols values in
// `out` (its capacity reused). Waits for the GPU. An empty region clears `out` and touches no
// GPU; on failure `out` keeps its values.
Result<void> download_matrix_region_compact_into(const WebGpuDevice& device,
                                                 const WebGpuBuffer<float>& matrix,
                                                 const WebGpuBuffer<float>& compact,
                                                 const MatrixRegion& region,
                                                 std::vector<float>& out);

// Writes the rows * cols values of `compact_host` into the region through `compact` and the
// scatter kernel; submitted, not awaited. An empty region writes nothing.
Result<void> write_matrix_region_compact_reusable(const WebGpuDevice& device,
                                                  const WebGpuBuffer<float>& matrix,
                                                  const WebGpuBuffer<float>& compact,
                                                  std::span<const float> compact_host,
                                                  const MatrixRegion& region);

}  // namespace tarvex_webgpu::region
