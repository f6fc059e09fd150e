// The U12 solve of the blocked LU on the device: the kernel "tarvex-lu-band-solve"
// (lu_band_solve.wgsl) replaces a block's rows right of the block by L11⁻¹ times them, with
// the host substitution's arithmetic; its uniform record `BandSolveMeta` is filled here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "application/decomposition/trailing_pass.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// The widest block the kernel solves with.
inline constexpr std::size_t kMaxBandSolveWidth = 64;

// The kernel's uniform record: row stride, the block's first row and column, block width, 0.
struct BandSolveMeta {
    std::array<std::uint32_t, 4> geometry{};
};
static_assert(sizeof(BandSolveMeta) == 16);

// For the factored w x w block at row and column k of the row-major n x n `working` matrix
// (unit lower triangle L11 below its diagonal), with k + w < n: rows k..k+w-1 of every column
// right of the block become L11⁻¹ times them. Records and submits one dispatch; does not wait.
Result<void> submit_band_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working, std::size_t n,
                               std::size_t k, std::size_t w);

// The same dispatch added to `batch` instead of submitted.
Result<void> queue_band_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working, std::size_t n,
                          std::size_t k, std::size_t w, PassBatch& batch);

}  // namespace tarvex_webgpu::decomposition::detail
