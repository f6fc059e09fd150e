// GpuCsrMatrix: a float32 CSR matrix in GPU memory, and its products with a dense vector (spmv)
// and a dense matrix (spmm).
//
// The matrix is two buffers: the nnz values, and one u32 index buffer holding the nnz column
// indices followed by the rows + 1 row pointers (so row pointer r is word nnz + r, and the
// kernels find the pointers through the offset nnz in their uniform). It is immutable once
// uploaded. The products allocate a new output, record one compute pass and return without
// waiting; `to_cpu` waits for the GPU (and so for everything queued before it).
//
// The kernels trust the indices: the host CsrMatrix enforces its invariants when it is built, and
// spmm checks B's layout against B's buffer, so every read stays inside its binding.
#pragma once

#include <array>
#include <cstdint>

#include "omnar_ops/csr.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::sparse {

struct GpuCsrMatrix {
    std::uint64_t nnz = 0;                 // also the word offset of the row pointers
    std::array<std::uint64_t, 2> shape{};  // rows, cols
    WebGpuBuffer<float> values;            // nnz values, row by row
    WebGpuBuffer<std::uint32_t> indices;   // nnz column indices, then rows + 1 row pointers

    // Refuses, before the host matrix of a rows x cols dense matrix is built, one whose index
    // buffer (at least its rows + 1 row pointers) or dense form the device could not hold, with
    // the text the buffer's creation would give. Allocates nothing.
    static Result<void> require_fits(const WebGpuDevice& device, std::uint64_t rows,
                                     std::uint64_t cols);

    // Uploads a host matrix: Dispatch "CSR column index <c> exceeds u32 range" or "CSR row pointer
    // <p> exceeds u32 range" for the first index that does not fit a u32; upload errors unchanged.
    static Result<GpuCsrMatrix> from_cpu(const WebGpuDevice& device,
                                         const omnar_ops::CsrMatrix& host);

    // Downloads and rebuilds the host matrix (waits for the GPU); parts that break a CSR rule give
    // Allocation "Failed to reconstruct CPU CsrMatrix: <host error>".
    Result<omnar_ops::CsrMatrix> to_cpu(const WebGpuDevice& device) const;
};

namespace spmv {

// y = A x, a new buffer of rows elements; LengthMismatch (cols, x.len) when x does not match.
Result<WebGpuBuffer<float>> spmv(const WebGpuDevice& device, const GpuCsrMatrix& matrix,
                                 const WebGpuBuffer<float>& x);

}  // namespace spmv

namespace spmm {

// C = A B for B [k, n] seen through its layout: a new row-major buffer of rows * n elements.
// LengthMismatch (cols, k) when the inner extents differ; B's layout is checked against its buffer.
Result<WebGpuBuffer<float>> spmm(const WebGpuDevice& device, const GpuCsrMatrix& matrix,
                                 DeviceView<2> b);

}  // namespace spmm

}  // namespace tarvex_webgpu::sparse
