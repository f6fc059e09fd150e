// The two triangular solves the blocked decompositions run on the device, each with the host
// substitution's arithmetic step for step:
// - "tarvex-lu-band-solve" (lu_band_solve.wgsl): the blocked LU's U12 = L11⁻¹·A12, the block's
//   rows right of the block;
// - "tarvex-cholesky-panel-solve" (cholesky_panel_solve.wgsl): the blocked Cholesky's
//   L21 = A21·L11⁻ᵀ, the block's columns of every row under the block.
// Both read one 16-byte uniform record, `BlockSolveMeta`, filled here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "application/decomposition/trailing_pass.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// Each invocation holds a block's worth of values of its column (LU) or row (Cholesky).
inline constexpr std::size_t kMaxBlockSolveWidth = 64;

// Row stride (the matrix's column count), the block's first row and column, block width, and
// the rows under the block (Cholesky; 0 for LU, whose kernel counts columns from the stride).
struct BlockSolveMeta {
    std::array<std::uint32_t, 4> geometry{};
};
static_assert(sizeof(BlockSolveMeta) == 16);
inline constexpr uniform::WgslStruct kBlockSolveMetaWgsl{
    "BlockSolveMeta", sizeof(BlockSolveMeta),
    std::array{uniform::WgslField{"geometry", "vec4<u32>", offsetof(BlockSolveMeta, geometry)}}};

// Block k..k+w of the n x n working matrix; w is at most kMaxBlockSolveWidth and k + w < n.
// Each adds one dispatch to `batch`.
// Each adds one dispatch to `batch`.
Result<void> add_band_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                            std::size_t n, std::size_t k, std::size_t w, PassBatch& batch);
Result<void> add_panel_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                             std::size_t n, std::size_t k, std::size_t w, PassBatch& batch);

}  // namespace tarvex_webgpu::decomposition::detail
