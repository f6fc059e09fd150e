// The kernel entries compiled for AVX-512F. Safe to include anywhere; call them only when
// the processor has AVX-512F (the dispatcher's selection does that).
#pragma once

#include <cstdint>
#include <span>

#include "vastro_simd_core/kernels/wide_sums.hpp"
#include "vastro_simd_core/status.hpp"

namespace vastro_simd_avx512 {

using vastro_simd_core::DotResult;
using vastro_simd_core::KernelStatus;

// Gives callers plain functions for vector, matrix and wide-sum work in 512-bit registers, each
// instantiated in entries.cpp over Avx512 or Avx512F64. The signatures hold only spans, integers
// and core types, so no register type reaches a caller built without -mavx512f. The matrix entries
// accumulate into y or c, so the caller must fill the output first, and a failed extent check
// returns its status with the output untouched.
DotResult dispatch_dot_avx512f(std::span<const float> a, std::span<const float> b);
KernelStatus dispatch_axpy_avx512f(std::span<const float> x, std::span<float> y, float alpha);
// Row r of y starts at r*y_stride: with y_stride 10 and cols 8, row 2 covers y[20] to y[27].
KernelStatus dispatch_axpy_rows_avx512f(std::span<const float> alphas, std::span<const float> x,
                                        std::span<float> y, std::uint64_t y_stride,
                                        std::uint64_t rows, std::uint64_t cols);
// The extent check reports zero rows, k or cols as empty before it tests any length, so short
// operands go unnoticed then.
KernelStatus dispatch_axpy_rows_batch_avx512f(std::span<const float> a, std::span<const float> b,
                                              std::span<float> c, std::uint64_t c_stride,
                                              std::uint64_t rows, std::uint64_t k,
                                              std::uint64_t cols);
// Each row is summed from zero and the old y[i] joins last, with one rounding. With cols 20, one
// full register covers 16 columns and a mask of 0xF the other 4, so nothing past the row's end is
// read.
KernelStatus dispatch_gemv_strided_avx512f(std::span<const float> a, std::span<const float> x,
                                           std::span<float> y, std::uint64_t rows,
                                           std::uint64_t cols, std::uint64_t stride);
// Here x needs rows elements and y needs cols, and the old y[j] starts each chain. With cols 150,
// columns 0 to 127 go in one wide block, 128 to 143 in a single register, and the last 6 one at a
// time with separate multiply and add, so their rounding can differ.
KernelStatus dispatch_gemv_transpose_strided_avx512f(std::span<const float> a,
                                                     std::span<const float> x, std::span<float> y,
                                                     std::uint64_t rows, std::uint64_t cols,
                                                     std::uint64_t stride);
// The sizes come as m, n, k, with k the shared dimension. For m 20, n 100, k 32, tiles of 6 rows
// by 64 columns cover columns 0 to 63, two interleaved strips reach 95 and a masked strip does the
// last 4; the final row block has 2 rows.
KernelStatus dispatch_tiled_gemm_avx512f(std::span<const float> a, std::span<const float> b,
                                         std::span<float> c, std::uint64_t m, std::uint64_t n,
                                         std::uint64_t k);

// C + A·B and C − A·B in float64, each term separately rounded (product_f64.hpp).
KernelStatus dispatch_product_add_f64_avx512f(std::span<const double> a, std::span<const double> b,
                                              std::span<double> c, std::uint64_t m, std::uint64_t n,
                                              std::uint64_t k, std::uint64_t lda, std::uint64_t ldb,
                                              std::uint64_t ldc);
// Runs the same kernel as the add entry with its flag set to true. With m 3, n 8 and ldc 10, c
// must hold at least 2*10 + 8 = 28 elements.
KernelStatus dispatch_product_subtract_f64_avx512f(std::span<const double> a,
                                                   std::span<const double> b, std::span<double> c,
                                                   std::uint64_t m, std::uint64_t n,
                                                   std::uint64_t k, std::uint64_t lda,
                                                   std::uint64_t ldb, std::uint64_t ldc);

// Sums of products of numbers with their own exponents (wide_sums.hpp), 8 lanes per vector.
KernelStatus dispatch_wide_sums_avx512f(vastro_simd_core::WideRows a, vastro_simd_core::WideRows b,
                                        vastro_simd_core::WideTarget out, std::uint64_t rows,
                                        std::uint64_t width, std::uint64_t k0, std::uint64_t k1,
                                        vastro_simd_core::WideSum kind);

}  // namespace vastro_simd_avx512
