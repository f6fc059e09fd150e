// The blocked Cholesky of a device matrix: A = L·Lᵀ with the panels factored on the host and the
// symmetric trailing updates on the GPU.
//
// The matrix is copied into a working buffer and processed in column blocks of 64. Per block the
// host fetches the diagonal block, factors it and writes it back; the device solves the rows
// under it (with the host substitution's arithmetic, "tarvex-cholesky-panel-solve"), and the
// kernel "tarvex-syrk" subtracts the panel's Gram matrix from the lower triangle of the trailing
// matrix. Only the lower triangle of the input takes part in the arithmetic (the non-finite scan
// of each diagonal block covers its upper entries too). At the end L is read back, its upper
// triangle set to exactly zero, and written over the whole working buffer. The input buffer is
// never modified.
#pragma once

#include <cstddef>
#include <utility>

#include "omnar/array.hpp"
#include "omnar/layout.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu {

struct GpuCholeskyDecomposition {
    std::pair<omnar::Array<2>, std::size_t> host;  // (L [n, n] with a zero upper triangle, n)
    WebGpuBuffer<float> device;                    // the same L on the GPU (n * n)
    std::size_t n = 0;
};

namespace decomposition::cholesky {

// Factors the symmetric positive-definite matrix `a`, whose layout must be
// square, dense, C-contiguous and at offset 0. A matrix that is not positive-definite fails in
// the block holding its first non-positive pivot, the pivot counted within that block.
Result<GpuCholeskyDecomposition> cholesky_decompose_blocked(const WebGpuDevice& device,
                                                            DeviceView<2> a);

}  // namespace decomposition::cholesky

}  // namespace tarvex_webgpu
