// Extent checks that every kernel runs before it touches memory.
//
// They live out of line in a baseline translation unit: the kernels are instantiated in
// translation units compiled for wider instruction sets, and code shared between those
// instantiations must not exist in several differently compiled copies.
#pragma once

#include <cstdint>

#include "vastro_simd_core/status.hpp"

namespace vastro_simd_core {

// Done when the two lengths are equal.
KernelStatus check_lengths_equal(std::uint64_t a_len, std::uint64_t b_len);

// Done when m*k, k*n and m*n fit in 64 bits and each operand holds its matrix.
KernelStatus check_tiled_gemm_dimensions(std::uint64_t a_len, std::uint64_t b_len,
                                         std::uint64_t c_len, std::uint64_t m, std::uint64_t n,
                                         std::uint64_t k);

// y += A x with A rows x cols at a row stride: x needs cols elements, y rows.
KernelStatus check_gemv_dimensions(std::uint64_t a_len, std::uint64_t x_len, std::uint64_t y_len,
                                   std::uint64_t rows, std::uint64_t cols, std::uint64_t stride);

// y += A^T x: x needs rows elements, y cols.
KernelStatus check_gemv_t_dimensions(std::uint64_t a_len, std::uint64_t x_len, std::uint64_t y_len,
                                     std::uint64_t rows, std::uint64_t cols, std::uint64_t stride);

// Row r of y (at r*y_stride) += alphas[r] * x[0..cols). Zero rows or columns pass at once.
KernelStatus check_axpy_rows_extents(std::uint64_t alphas_len, std::uint64_t x_len,
                                     std::uint64_t y_len, std::uint64_t y_stride,
                                     std::uint64_t rows, std::uint64_t cols);

// C (m × n, rows ldc apart) ± A (m × k, lda apart) · B (k × n, ldb apart): every stride at
// least its row length, every operand reaching its last row's end, all without overflow.
KernelStatus check_strided_product_extents(std::uint64_t a_len, std::uint64_t b_len,
                                           std::uint64_t c_len, std::uint64_t m, std::uint64_t n,
                                           std::uint64_t k, std::uint64_t lda, std::uint64_t ldb,
                                           std::uint64_t ldc);

struct BatchExtents {
    bool error;  // some operand is too short, or a size does not fit in 64 bits
    bool empty;  // rows, k or cols is 0: nothing to do, nothing else was tested
};

BatchExtents check_axpy_rows_batch_extents(std::uint64_t a_len, std::uint64_t b_len,
                                           std::uint64_t c_len, std::uint64_t c_stride,
                                           std::uint64_t rows, std::uint64_t k, std::uint64_t cols);

// Wide sums (kernels/wide_sums.hpp): rows ≤ max_rows rows of a (k1 columns), k1 rows of b and
// rows rows of out (width columns each), every stride at least its row length, mantissas and
// exponents of equal length, k0 ≤ k1, all without overflow. Zero rows or columns pass at once.
KernelStatus check_wide_sums_extents(std::uint64_t a_mantissa_len, std::uint64_t a_exponent_len,
                                     std::uint64_t a_stride, std::uint64_t b_mantissa_len,
                                     std::uint64_t b_exponent_len, std::uint64_t b_stride,
                                     std::uint64_t out_mantissa_len, std::uint64_t out_exponent_len,
                                     std::uint64_t out_stride, std::uint64_t rows,
                                     std::uint64_t width, std::uint64_t k0, std::uint64_t k1,
                                     std::uint64_t max_rows);

}  // namespace vastro_simd_core
