/*
 * Dispatches the band solve kernel on the working matrix for one LU block, spread over the columns
 * right of it. `queue_band_solve` checks the block, fills the uniform record and adds the pass to
 * the caller's batch, while `submit_band_solve` does this with a batch of its own and submits it.
 */
#include "application/decomposition/lu_band_solve.hpp"

#include "application/decomposition/trailing_pass.hpp"
#include "omnar/fatal.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::decomposition::detail {

namespace {

struct BandSolveKernel {};
constexpr std::uint32_t kWorkgroupSize = 8;
constexpr std::string_view kBandSolveLabel = "tarvex-lu-band-solve";

}  // namespace

Result<void> submit_band_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working, std::size_t n,
                               std::size_t k, std::size_t w) {
    PassBatch batch;
    // An error returns here, before anything is submitted.
    if (auto queued = queue_band_solve(device, working, n, k, w, batch); !queued) return queued;
    return batch.submit(device, kBandSolveLabel);
}

Result<void> queue_band_solve(const WebGpuDevice& device, const WebGpuBuffer<float>& working, std::size_t n,
                              std::size_t k, std::size_t w, PassBatch& batch) {
    // k + w < n also makes n at least 1, so n * n - 1 below cannot wrap below zero, and leaves at
    // least one column to solve.
    omnar::fatal_unless(w != 0 && w <= kMaxBandSolveWidth && k + w < n,
                        "invariant: a band solve has a block of at most 64 columns and columns right of it");
    BandSolveMeta meta;
    std::uint32_t last_index = 0;  // every element index the kernel forms is at most n * n - 1
    // `last_index` is only a range check and is not passed to the kernel. n = 65536 gives
    // 4294967295, the largest 32-bit value; a larger n is refused.
    if (auto narrowed = narrow_fields({{&meta.geometry[0], n, "LU band solve stride"},
                                       {&meta.geometry[1], k, "LU band solve first row"},
                                       {&last_index, n * n - 1, "LU band solve index"}});
        !narrowed) {
        return narrowed;
    }
    // Needs no narrowing check, as w is at most 64 here.
    meta.geometry[2] = static_cast<std::uint32_t>(w);
    // One invocation per column: n = 100, k = 0 and w = 64 leave 36 columns, which take 5
    // workgroups of 8.
    auto groups = pipeline::workgroups(n - k - w, kWorkgroupSize);
    if (!groups) return std::unexpected(std::move(groups.error()));
    return queue_working_pass(device, working, pipeline::key_of<BandSolveKernel>(kWorkgroupSize), kBandSolveLabel,
                              lu_band_solve_wgsl, std::as_bytes(std::span<const BandSolveMeta>(&meta, 1)),
                              pipeline::Grid{*groups, 1}, batch);
}

}  // namespace tarvex_webgpu::decomposition::detail
