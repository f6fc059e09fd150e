// The selecting entries: one per kernel, each choosing the instance for the running processor
// on every call (one cached load and a few bit tests) and passing its arguments through
// unchanged. They are small enough to be expanded into their callers.
#pragma once

#include <cstdint>
#include <span>

#include "vastro_simd_avx2/entries.hpp"
#include "vastro_simd_avx512/entries.hpp"
#include "vastro_simd_core/status.hpp"
#include "vastro_simd_dispatch/features.hpp"
#include "vastro_simd_portable/kernels.hpp"

namespace vastro_simd_dispatch {

using vastro_simd_core::DotResult;
using vastro_simd_core::KernelStatus;

namespace detail {

using Portable = vastro_simd_portable::Scalar;
using PortableF64 = vastro_simd_portable::ScalarF64;

// The one place that picks an instance.
template <class Avx512Entry, class Avx2Entry, class PortableEntry, class... Args>
inline auto dispatch(Avx512Entry avx512f, Avx2Entry avx2_fma, PortableEntry portable,
                     Args... args) {
    switch (select_instance(processor_features())) {
        case Instance::Avx512f: return avx512f(args...);
        case Instance::Avx2Fma: return avx2_fma(args...);
        case Instance::Portable: break;
    }
    return portable(args...);
}

}  // namespace detail

// Σ a[i]·b[i], or Refused when the lengths differ.
inline DotResult dispatch_dot(std::span<const float> a, std::span<const float> b) {
    return detail::dispatch(vastro_simd_avx512::dispatch_dot_avx512f,
                            vastro_simd_avx2::dispatch_dot_avx2_fma,
                            vastro_simd_core::dispatch_dot_kernel<detail::Portable>, a, b);
}

// y += alpha·x.
inline KernelStatus dispatch_axpy(std::span<const float> x, std::span<float> y, float alpha) {
    return detail::dispatch(vastro_simd_avx512::dispatch_axpy_avx512f,
                            vastro_simd_avx2::dispatch_axpy_avx2_fma,
                            vastro_simd_core::dispatch_axpy_kernel<detail::Portable>, x, y, alpha);
}

// Row r of y += alphas[r]·x[0..cols).
inline KernelStatus dispatch_axpy_rows(std::span<const float> alphas, std::span<const float> x,
                                       std::span<float> y, std::uint64_t y_stride,
                                       std::uint64_t rows, std::uint64_t cols) {
    return detail::dispatch(vastro_simd_avx512::dispatch_axpy_rows_avx512f,
                            vastro_simd_avx2::dispatch_axpy_rows_avx2_fma,
                            vastro_simd_core::dispatch_axpy_rows_kernel<detail::Portable>, alphas,
                            x, y, y_stride, rows, cols);
}

// c[i·c_stride + j] += Σ_l a[l·rows + i]·b[l·cols + j].
inline KernelStatus dispatch_axpy_rows_batch(std::span<const float> a, std::span<const float> b,
                                             std::span<float> c, std::uint64_t c_stride,
                                             std::uint64_t rows, std::uint64_t k,
                                             std::uint64_t cols) {
    return detail::dispatch(vastro_simd_avx512::dispatch_axpy_rows_batch_avx512f,
                            vastro_simd_avx2::dispatch_axpy_rows_batch_avx2_fma,
                            vastro_simd_core::dispatch_axpy_rows_batch_kernel<detail::Portable>, a,
                            b, c, c_stride, rows, k, cols);
}

// y[i] += Σ_j a[i·stride + j]·x[j].
inline KernelStatus dispatch_gemv_strided(std::span<const float> a, std::span<const float> x,
                                          std::span<float> y, std::uint64_t rows,
                                          std::uint64_t cols, std::uint64_t stride) {
    return detail::dispatch(vastro_simd_avx512::dispatch_gemv_strided_avx512f,
                            vastro_simd_avx2::dispatch_gemv_strided_avx2_fma,
                            vastro_simd_core::dispatch_gemv_strided_kernel<detail::Portable>, a, x,
                            y, rows, cols, stride);
}

// y[j] += Σ_i x[i]·a[i·stride + j].
inline KernelStatus dispatch_gemv_transpose_strided(std::span<const float> a,
                                                    std::span<const float> x, std::span<float> y,
                                                    std::uint64_t rows, std::uint64_t cols,
                                                    std::uint64_t stride) {
    return detail::dispatch(
        vastro_simd_avx512::dispatch_gemv_transpose_strided_avx512f,
        vastro_simd_avx2::dispatch_gemv_transpose_strided_avx2_fma,
        vastro_simd_core::dispatch_gemv_transpose_strided_kernel<detail::Portable>, a, x, y, rows,
        cols, stride);
}

// c += a·b for dense row-major a (m × k), b (k × n), c (m × n).
inline KernelStatus dispatch_tiled_gemm(std::span<const float> a, std::span<const float> b,
                                        std::span<float> c, std::uint64_t m, std::uint64_t n,
                                        std::uint64_t k) {
    return detail::dispatch(vastro_simd_avx512::dispatch_tiled_gemm_avx512f,
                            vastro_simd_avx2::dispatch_tiled_gemm_avx2_fma,
                            vastro_simd_core::dispatch_tiled_gemm_kernel<detail::Portable>, a, b, c,
                            m, n, k);
}

// c[i·ldc + j] += a[i·lda + l]·b[l·ldb + j] for l = 0..k-1 in order, in float64, every product
// and every sum rounded on its own (no fused multiply-add), so every instance gives the same
// bits. The elements of c must not be among those read from a or b.
inline KernelStatus dispatch_product_add_f64(std::span<const double> a, std::span<const double> b,
                                             std::span<double> c, std::uint64_t m, std::uint64_t n,
                                             std::uint64_t k, std::uint64_t lda, std::uint64_t ldb,
                                             std::uint64_t ldc) {
    return detail::dispatch(
        vastro_simd_avx512::dispatch_product_add_f64_avx512f,
        vastro_simd_avx2::dispatch_product_add_f64_avx2_fma,
        vastro_simd_core::dispatch_product_f64_kernel<detail::PortableF64, false>, a, b, c, m, n, k,
        lda, ldb, ldc);
}

// The same with c[i·ldc + j] −= a[i·lda + l]·b[l·ldb + j].
inline KernelStatus dispatch_product_subtract_f64(std::span<const double> a,
                                                  std::span<const double> b, std::span<double> c,
                                                  std::uint64_t m, std::uint64_t n, std::uint64_t k,
                                                  std::uint64_t lda, std::uint64_t ldb,
                                                  std::uint64_t ldc) {
    return detail::dispatch(
        vastro_simd_avx512::dispatch_product_subtract_f64_avx512f,
        vastro_simd_avx2::dispatch_product_subtract_f64_avx2_fma,
        vastro_simd_core::dispatch_product_f64_kernel<detail::PortableF64, true>, a, b, c, m, n, k,
        lda, ldb, ldc);
}

// Sums of products of numbers that carry their own exponents, each at the scale of its largest
// term (vastro_simd_core/kernels/wide_sums.hpp); every instance gives the same bits.
inline KernelStatus dispatch_wide_sums(vastro_simd_core::WideRows a, vastro_simd_core::WideRows b,
                                       vastro_simd_core::WideTarget out, std::uint64_t rows,
                                       std::uint64_t width, std::uint64_t k0, std::uint64_t k1,
                                       vastro_simd_core::WideSum kind) {
    return detail::dispatch(
        vastro_simd_avx512::dispatch_wide_sums_avx512f,
        vastro_simd_avx2::dispatch_wide_sums_avx2_fma,
        vastro_simd_core::dispatch_wide_sums_kernel<detail::PortableF64,
                                                    vastro_simd_portable::kWideLanes>,
        a, b, out, rows, width, k0, k1, kind);
}

}  // namespace vastro_simd_dispatch
