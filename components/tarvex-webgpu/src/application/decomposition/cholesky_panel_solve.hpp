// The L21 solve of the blocked Cholesky on the device: the kernel "tarvex-cholesky-panel-solve"
// (cholesky_panel_solve.wgsl) replaces the block's columns of every row under the block by them
// times L11⁻ᵀ, with the host substitution's arithmetic; its uniform record `PanelSolveMeta` is
// filled here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "application/decomposition/trailing_pass.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::decomposition::detail {

// The widest block the kernel solves with.
inline constexpr std::size_t kMaxPanelSolveWidth = 64;

// The kernel's uniform record: row stride, the block's first row and column, block width, rows
// under the block.
struct PanelSolveMeta {
    std::array<std::uint32_t, 4> geometry{};
};
static_assert(sizeof(PanelSolveMeta) == 16);

// For the factored w x w block at row and column k of the row-major n x n `working` matrix (L11
// on and below its diagonal), with k + w < n: columns k..k+w-1 of every row under the block
// become them times L11⁻ᵀ. Records and submits one dispatch; does not wait.
Result<void> submit_panel_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working, std::size_t n,
                                std::size_t k, std::size_t w);

// The same dispatch added to `batch` instead of submitted.
Result<void> queue_panel_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working, std::size_t n,
                          std::size_t k, std::size_t w, PassBatch& batch);

}  // namespace tarvex_webgpu::decomposition::detail
