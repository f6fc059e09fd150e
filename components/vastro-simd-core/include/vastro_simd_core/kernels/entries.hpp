// Defines the seven float32 kernel entries of one instruction set, each forwarding its arguments
// unchanged to the generic kernel instantiated over that set's lanes. Used once per vector
// instruction set, in its translation unit compiled for that set:
//     VASTRO_SIMD_DEFINE_ENTRIES(Avx2, avx2_fma)   // dispatch_dot_avx2_fma, ...
#pragma once

#include "vastro_simd_core/kernels/gemm.hpp"
#include "vastro_simd_core/kernels/gemv.hpp"
#include "vastro_simd_core/kernels/product_f64.hpp"
#include "vastro_simd_core/kernels/vector.hpp"
#include "vastro_simd_core/kernels/wide_sums.hpp"

// Stamps out the public functions of one instruction set by pasting the suffix onto each name,
// while the lane type alone fixes register width and tile shape. A use must sit inside the
// namespace that declares the entries and after the lane headers, because Lanes is looked up
// there; core names are fully qualified and resolve from any namespace. The signatures must match
// that namespace's entries.hpp, or the macro defines a new overload and leaves the declared one
// undefined. The functions are not inline, so expanding a macro twice with one suffix in one
// namespace breaks the one-definition rule. Add and subtract share one float64 kernel, chosen by a
// bool.
#define VASTRO_SIMD_DEFINE_ENTRIES(Lanes, suffix)                                                  \
    ::vastro_simd_core::DotResult dispatch_dot_##suffix(std::span<const float> a,                  \
                                                        std::span<const float> b) {                \
        return ::vastro_simd_core::dispatch_dot_kernel<Lanes>(a, b);                               \
    }                                                                                              \
    ::vastro_simd_core::KernelStatus dispatch_axpy_##suffix(std::span<const float> x,              \
                                                            std::span<float> y, float alpha) {     \
        return ::vastro_simd_core::dispatch_axpy_kernel<Lanes>(x, y, alpha);                       \
    }                                                                                              \
    ::vastro_simd_core::KernelStatus dispatch_axpy_rows_##suffix(                                  \
        std::span<const float> alphas, std::span<const float> x, std::span<float> y,               \
        std::uint64_t y_stride, std::uint64_t rows, std::uint64_t cols) {                          \
        return ::vastro_simd_core::dispatch_axpy_rows_kernel<Lanes>(alphas, x, y, y_stride, rows,  \
                                                                    cols);                         \
    }                                                                                              \
    ::vastro_simd_core::KernelStatus dispatch_axpy_rows_batch_##suffix(                            \
        std::span<const float> a, std::span<const float> b, std::span<float> c,                    \
        std::uint64_t c_stride, std::uint64_t rows, std::uint64_t k, std::uint64_t cols) {         \
        return ::vastro_simd_core::dispatch_axpy_rows_batch_kernel<Lanes>(a, b, c, c_stride, rows, \
                                                                          k, cols);                \
    }                                                                                              \
    ::vastro_simd_core::KernelStatus dispatch_gemv_strided_##suffix(                               \
        std::span<const float> a, std::span<const float> x, std::span<float> y,                    \
        std::uint64_t rows, std::uint64_t cols, std::uint64_t stride) {                            \
        return ::vastro_simd_core::dispatch_gemv_strided_kernel<Lanes>(a, x, y, rows, cols,        \
                                                                       stride);                    \
    }                                                                                              \
    ::vastro_simd_core::KernelStatus dispatch_gemv_transpose_strided_##suffix(                     \
        std::span<const float> a, std::span<const float> x, std::span<float> y,                    \
        std::uint64_t rows, std::uint64_t cols, std::uint64_t stride) {                            \
        return ::vastro_simd_core::dispatch_gemv_transpose_strided_kernel<Lanes>(a, x, y, rows,    \
                                                                                 cols, stride);    \
    }                                                                                              \
    ::vastro_simd_core::KernelStatus dispatch_tiled_gemm_##suffix(                                 \
        std::span<const float> a, std::span<const float> b, std::span<float> c, std::uint64_t m,   \
        std::uint64_t n, std::uint64_t k) {                                                        \
        return ::vastro_simd_core::dispatch_tiled_gemm_kernel<Lanes>(a, b, c, m, n, k);            \
    }

// Defines the two float64 product entries of one instruction set, over its double lanes:
//     VASTRO_SIMD_DEFINE_F64_ENTRIES(Avx2F64, avx2_fma)   // dispatch_product_add_f64_avx2_fma, ...
#define VASTRO_SIMD_DEFINE_F64_ENTRIES(Lanes, suffix)                                              \
    ::vastro_simd_core::KernelStatus dispatch_product_add_f64_##suffix(                            \
        std::span<const double> a, std::span<const double> b, std::span<double> c,                 \
        std::uint64_t m, std::uint64_t n, std::uint64_t k, std::uint64_t lda, std::uint64_t ldb,   \
        std::uint64_t ldc) {                                                                       \
        return ::vastro_simd_core::dispatch_product_f64_kernel<Lanes, false>(a, b, c, m, n, k,     \
                                                                             lda, ldb, ldc);       \
    }                                                                                              \
    ::vastro_simd_core::KernelStatus dispatch_product_subtract_f64_##suffix(                       \
        std::span<const double> a, std::span<const double> b, std::span<double> c,                 \
        std::uint64_t m, std::uint64_t n, std::uint64_t k, std::uint64_t lda, std::uint64_t ldb,   \
        std::uint64_t ldc) {                                                                       \
        return ::vastro_simd_core::dispatch_product_f64_kernel<Lanes, true>(a, b, c, m, n, k, lda, \
                                                                            ldb, ldc);             \
    }

// Defines the wide-sum entry of one instruction set, over W doubles per vector, its symbols named
// after the set's double lanes:
//     VASTRO_SIMD_DEFINE_WIDE_ENTRIES(Avx2F64, 4, avx2_fma)   // dispatch_wide_sums_avx2_fma
#define VASTRO_SIMD_DEFINE_WIDE_ENTRIES(Lanes, W, suffix)                                          \
    ::vastro_simd_core::KernelStatus dispatch_wide_sums_##suffix(                                  \
        ::vastro_simd_core::WideRows a, ::vastro_simd_core::WideRows b,                            \
        ::vastro_simd_core::WideTarget out, std::uint64_t rows, std::uint64_t width,               \
        std::uint64_t k0, std::uint64_t k1, ::vastro_simd_core::WideSum kind) {                    \
        return ::vastro_simd_core::dispatch_wide_sums_kernel<Lanes, W>(a, b, out, rows, width, k0, \
                                                                       k1, kind);                  \
    }
