// The numerical rank and the determinant of a device matrix, computed on the host: the matrix is
// read back whole and gathered through its layout into a dense row-major copy. The read-back
// waits for all work queued before it.
//
// The determinant is the signed product of the pivots of an elimination with partial pivoting in
// float32, accumulated as a mantissa and a power of two apart so that no partial product
// overflows or underflows; it comes back as a one-element device buffer so that it is wrapped like
// any other result. The rank counts the singular values above a tolerance relative to the largest
// one: elimination pivots cannot tell a small singular value from rounding (a graded diagonal
// loses its tail), singular values can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "omnar/layout.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::linalg {

// The determinant of the n x n `values` (row-major; destroyed). Exactly 0 when a pivot column has
// no non-zero candidate. Non-finite input never gives a finite result: NaN anywhere gives NaN, and
// infinities give what the elimination's IEEE arithmetic gives (±inf for [[inf, 0], [0, 1]]),
// or NaN where that would be finite (a zero pivot beside an infinity).
float determinant_host(std::span<float> values, std::size_t n);

// The number of singular values of the rows x cols `values` (row-major; destroyed) strictly above
// tolerance * (the largest one). Dispatch "matrix rank is undefined for a matrix with a
// non-finite entry (<value> at [i, j])"; a failure of the singular values is Dispatch
// "matrix rank failed: <array error>".
Result<std::size_t> rank_host(std::span<float> values, std::size_t rows, std::size_t cols,
                              float tolerance);

// Dispatch "matrix rank is undefined for empty matrix with shape [r, c]" or "layout rejected:
// <array error>" before anything reaches the GPU (the determinant of a matrix with no rows shares
// the rank's refusal), then "determinant requires a square matrix, got shape [r, c]"; download
// and upload failures pass through.
Result<WebGpuBuffer<float>> determinant(const WebGpuDevice& device, DeviceView<2> a);

// The rank with `tolerance` relative to the largest singular value. Refuses, in this order, an
// empty shape (as above), "matrix rank tolerance must be finite and non-negative, got <t>" and a
// layout beyond the buffer, before anything reaches the GPU; then the refusals of `rank_host`.
Result<std::uint64_t> matrix_rank_with_tolerance(const WebGpuDevice& device, DeviceView<2> a,
                                                 float tolerance);

}  // namespace tarvex_webgpu::linalg
