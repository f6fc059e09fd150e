// Test support: each kernel of a decomposition block launched alone, in an encoder of its own
// that is submitted at once, so a test can read back what one kernel did. The decompositions
// add the same launches to the block's `PassBatch` instead.
#pragma once

#include <cstddef>

#include "application/decomposition/block_solve.hpp"
#include "application/decomposition/gemm_update.hpp"
#include "application/decomposition/householder_update.hpp"
#include "application/decomposition/syrk_update.hpp"
#include "application/decomposition/trailing_pass.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::decomposition::detail {

// C -= A·B of the block (see `add_gemm_update`), by `layout` (the register-tiled kernel unless
// a test passes another).
inline Result<void> submit_gemm_update(const WebGpuDevice& device,
                                       const WebGpuBuffer<float>& working, std::size_t n,
                                       std::size_t k, std::size_t w,
                                       const TrailingKernel& layout = gemm_kernel()) {
    PassBatch batch;
    TRY(add_gemm_update(device, working, n, k, w, layout, batch));
    return batch.submit(device, layout.label);
}

// C -= P·Pᵀ of the block (see `add_syrk_update`).
inline Result<void> submit_syrk_update(const WebGpuDevice& device,
                                       const WebGpuBuffer<float>& working, std::size_t n,
                                       std::size_t k, std::size_t w,
                                       const TrailingKernel& layout = syrk_kernel()) {
    PassBatch batch;
    TRY(add_syrk_update(device, working, n, k, w, layout, batch));
    return batch.submit(device, "tarvex-cholesky-syrk-update");
}

inline Result<void> submit_band_solve(const WebGpuDevice& device,
                                      const WebGpuBuffer<float>& working, std::size_t n,
                                      std::size_t k, std::size_t w) {
    PassBatch batch;
    TRY(add_band_solve(device, working, n, k, w, batch));
    return batch.submit(device, "tarvex-lu-band-solve");
}

inline Result<void> submit_panel_solve(const WebGpuDevice& device,
                                       const WebGpuBuffer<float>& working, std::size_t n,
                                       std::size_t k, std::size_t w) {
    PassBatch batch;
    TRY(add_panel_solve(device, working, n, k, w, batch));
    return batch.submit(device, "tarvex-cholesky-panel-solve");
}

// The block's reflectors applied to its trailing columns (see `HouseholderUpdate::add`).
inline Result<void> submit_householder_update(const WebGpuDevice& device,
                                              HouseholderUpdate& update,
                                              const BlockReflectors& reflectors, std::size_t p,
                                              std::size_t w, std::size_t t, std::size_t n,
                                              std::size_t k) {
    PassBatch batch;
    TRY(update.add(reflectors, p, w, t, n, k, batch));
    return batch.submit(device, "tarvex-qr-hh-update");
}

}  // namespace tarvex_webgpu::decomposition::detail
