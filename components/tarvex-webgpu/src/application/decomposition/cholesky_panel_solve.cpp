/*
 * Records the device solve of the rows under a factored Cholesky block as one dispatch. The
 * queueing function checks the block, narrows its geometry to 32 bits and adds the pass to the
 * caller's batch; the submitting one does the same through a batch of its own. The factored
 * diagonal block must reach `working` before the pass runs.
 */
#include "application/decomposition/cholesky_panel_solve.hpp"

#include "application/decomposition/trailing_pass.hpp"
#include "omnar/fatal.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::decomposition::detail {

namespace {

struct PanelSolveKernel {};
constexpr std::uint32_t kWorkgroupSize = 8;
constexpr std::string_view kPanelSolveLabel = "tarvex-cholesky-panel-solve";

}  // namespace

Result<void> submit_panel_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working, std::size_t n,
                                std::size_t k, std::size_t w) {
    PassBatch batch;
    if (auto queued = queue_panel_solve(device, working, n, k, w, batch); !queued) return queued;
    return batch.submit(device, kPanelSolveLabel);
}

Result<void> queue_panel_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working, std::size_t n,
                               std::size_t k, std::size_t w, PassBatch& batch) {
    // k + w < n also keeps the unsigned n - k - w below from wrapping around.
    omnar::fatal_unless(w != 0 && w <= kMaxPanelSolveWidth && k + w < n,
                        "invariant: a panel solve has a block of at most 64 columns and rows under it");
    PanelSolveMeta meta;
    // Only range-checked, never sent to the kernel: n = 65536 gives 4294967295, the largest index
    // that fits.
    std::uint32_t last_index = 0;  // every element index the kernel forms is at most n * n - 1
    if (auto narrowed = narrow_fields({{&meta.geometry[0], n, "Cholesky panel solve stride"},
                                       {&meta.geometry[1], k, "Cholesky panel solve first row"},
                                       {&meta.geometry[3], n - k - w, "Cholesky panel solve rows"},
                                       {&last_index, n * n - 1, "Cholesky panel solve index"}});
        !narrowed) {
        return narrowed;
    }
    meta.geometry[2] = static_cast<std::uint32_t>(w);
    // One invocation per row: n = 200, k = 64 and w = 64 leave 72 rows, so 9 workgroups of 8.
    auto groups = pipeline::workgroups(n - k - w, kWorkgroupSize);
    if (!groups) return std::unexpected(std::move(groups.error()));
    return queue_working_pass(device, working, pipeline::key_of<PanelSolveKernel>(kWorkgroupSize), kPanelSolveLabel,
                              cholesky_panel_solve_wgsl, std::as_bytes(std::span<const PanelSolveMeta>(&meta, 1)),
                              pipeline::Grid{*groups, 1}, batch);
}

}  // namespace tarvex_webgpu::decomposition::detail
