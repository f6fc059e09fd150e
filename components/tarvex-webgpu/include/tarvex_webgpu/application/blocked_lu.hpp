// The blocked LU of a device matrix: P·A = L·U with the panels factored on the host and the
// trailing updates on the GPU.
//
// The matrix is copied into a working buffer and processed in column blocks of 64. Per block
// the host fetches the block's column panel and row band, pivots within the 64 x 64 diagonal
// block, solves for the panel under it and the band right of it, and writes both back; the
// kernel "tarvex-gemm" then subtracts their product from the trailing matrix. Pivot rows are
// searched only inside the diagonal block: P·A = L·U holds for the permutation reported, but a
// matrix whose leading diagonal block is singular fails even when the whole matrix is not.
// For n <= 64 this is ordinary partial pivoting. The input buffer is never modified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/layout.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu {

struct GpuLuDecomposition {
    omnar::Array<2> lu;              // [n, n]: L strictly below the diagonal (unit diagonal implied), U on and above
    std::vector<std::size_t> perm;   // row i of P·A is row perm[i] of A
    std::int8_t sign = 1;            // det P
    WebGpuBuffer<float> device;      // the same packed factors on the GPU (n * n)
    std::size_t n = 0;
};

namespace decomposition::lu {

// Factors the square matrix `a` seen through `layout`, which must be dense, C-contiguous and at
// offset 0. Fails with the operand checks' texts, the panel texts (pivot column or non-finite
// entry, indices within the diagonal block) and the transfer and buffer texts.
Result<GpuLuDecomposition> lu_decompose_blocked(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                                const omnar::Layout<2>& layout);

}  // namespace decomposition::lu

}  // namespace tarvex_webgpu
