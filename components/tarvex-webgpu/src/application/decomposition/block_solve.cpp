#include "application/decomposition/block_solve.hpp"

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::decomposition::detail {

namespace {

struct BandSolveKernel {};
struct PanelSolveKernel {};
constexpr std::uint32_t kBlockSolveWorkgroupSize = 8;

// What tells the two solves apart: the kernel, its label, the words its narrowing errors start
// with, and whether its record carries the count of rows under the block.
struct SolveKind {
    PipelineCacheKey key;
    std::string_view label;
    std::string_view wgsl;
    std::string_view what;
    bool rows_field;
    const char* invariant;
};

const SolveKind kBandSolve{
    pipeline::key_of<BandSolveKernel>(kBlockSolveWorkgroupSize),
    "tarvex-lu-band-solve",
    lu_band_solve_wgsl,
    "LU band solve",
    false,
    "invariant: a band solve has a block of at most 64 columns and columns right of it"};
const SolveKind kPanelSolve{
    pipeline::key_of<PanelSolveKernel>(kBlockSolveWorkgroupSize),
    "tarvex-cholesky-panel-solve",
    cholesky_panel_solve_wgsl,
    "Cholesky panel solve",
    true,
    "invariant: a panel solve has a block of at most 64 columns and rows under it"};

// One invocation per column right of the block (LU) or row under it (Cholesky): n - k - w.
Result<void> add_solve(const SolveKind& kind, const WebGpuDevice& device,
                         const WebGpuBuffer<float>& working, std::size_t n, std::size_t k,
                         std::size_t w, PassBatch& batch) {
    base::fatal_unless(w != 0 && w <= kMaxBlockSolveWidth && k + w < n, kind.invariant);
    const std::string what(kind.what);
    const std::string stride = what + " stride", first = what + " first row", rows = what + " rows",
                      index = what + " index";
    BlockSolveMeta meta;
    std::uint32_t last_index = 0;  // every element index the kernel forms is at most n * n - 1
    std::uint32_t unused_rows = 0;
    TRY(uniform::narrow({{&meta.geometry[0], n, stride},
                         {&meta.geometry[1], k, first},
                         {kind.rows_field ? &meta.geometry[3] : &unused_rows, n - k - w, rows},
                         {&last_index, n * n - 1, index}},
                        uniform::kTerse));
    meta.geometry[2] = static_cast<std::uint32_t>(w);
    auto groups = TRY(pipeline::workgroups(n - k - w, kBlockSolveWorkgroupSize));
    return add_working_pass(device, working, kind.key, kind.label, kind.wgsl,
                            std::as_bytes(std::span<const BlockSolveMeta>(&meta, 1)),
                            pipeline::Grid{groups, 1}, batch);
}

}  // namespace

Result<void> add_band_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                            std::size_t n, std::size_t k, std::size_t w, PassBatch& batch) {
    return add_solve(kBandSolve, device, working, n, k, w, batch);
}

Result<void> add_panel_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                             std::size_t n, std::size_t k, std::size_t w, PassBatch& batch) {
    return add_solve(kPanelSolve, device, working, n, k, w, batch);
}

}  // namespace tarvex_webgpu::decomposition::detail
