// The blocked LU of a device matrix: P·A = L·U with the panels factored on the host and the
// trailing updates on the GPU.
//
// The matrix is copied into a working buffer and processed in column blocks of 64, as blocked
// LU with partial pivoting: per block the host factors the block's whole remaining column panel,
// each pivot searched over every row not yet pivoted; the device applies the panel's row
// interchanges to the rest of the matrix, solves the block's row band right of the panel (with
// the host substitution's arithmetic, "tarvex-lu-band-solve"), and the kernel "tarvex-gemm"
// subtracts their product from the trailing matrix. So every
// invertible matrix factors (only an exactly zero remaining column is refused), the multipliers
// are bounded by 1 and the backward error is that of partial pivoting. The pivots, and for
// n <= 64 the factors bit for bit, are those of unblocked partial pivoting on the host. The
// input buffer is never modified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/layout.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu {

struct GpuLuDecomposition {
    omnar::Array<2>
        lu;  // [n, n]: L strictly below the diagonal (unit diagonal implied), U on and above
    std::vector<std::size_t> perm;  // row i of P·A is row perm[i] of A
    std::int8_t sign = 1;           // det P
    WebGpuBuffer<float> device;     // the same packed factors on the GPU (n * n)
    std::size_t n = 0;
};

namespace decomposition::lu {

// Factors the square matrix `a`, whose layout must be dense, C-contiguous and at
// offset 0. Fails with the operand checks' texts, the panel texts (pivot column or non-finite
// entry, indices within the panel of the block) and the transfer and buffer texts.
Result<GpuLuDecomposition> lu_decompose_blocked(const WebGpuDevice& device, DeviceView<2> a);

}  // namespace decomposition::lu

}  // namespace tarvex_webgpu
