// Scalar: the element-type interface of the host linear algebra.
//
// Every factorization, spectral algorithm and the host matrix product reach the SIMD kernels
// through these seven associated functions; float is the only element type. Each method calls
// the kernel's selecting entry, so the widest instruction set of the running processor serves
// every call, and keeps a plain-loop fallback for a kernel that refuses its extents. The
// fallbacks run only for invalid arguments (the callers here always pass extents the kernels
// accept) and never touch memory outside an operand: they repeat the kernel's extent tests,
// or stop with a fatal assertion at the first access beyond an operand.
//
// The written operand (out, y or c) never overlaps an operand that is read. Nothing here
// allocates or keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vastro_simd_dispatch/dispatch.hpp"

namespace omnar_ops {

template <class T>
struct Scalar;

namespace scalar_fallback {
// Out-of-line slow paths, reached only after a kernel refused its extents.
[[noreturn]] void unequal_lengths(const char* message, std::size_t left, std::size_t right);
void axpy_rows(std::span<const float> alphas, std::span<const float> x, std::span<float> y,
               std::uint64_t y_stride, std::uint64_t rows, std::uint64_t cols);
void axpy_rows_batch(std::span<const float> a, std::span<const float> b, std::span<float> c,
                     std::uint64_t c_stride, std::uint64_t rows, std::uint64_t k,
                     std::uint64_t cols);
void gemv_strided(std::span<const float> a, std::span<const float> x, std::span<float> y,
                  std::uint64_t rows, std::uint64_t cols, std::uint64_t stride);
void gemv_transpose_strided(std::span<const float> a, std::span<const float> x, std::span<float> y,
                            std::uint64_t rows, std::uint64_t cols, std::uint64_t stride);
void tiled_gemm(std::span<const float> a, std::span<const float> b, std::span<float> c,
                std::uint64_t m, std::uint64_t n, std::uint64_t k);
}  // namespace scalar_fallback

template <>
struct Scalar<float> {
    using Status = vastro_simd_dispatch::KernelStatus;

    // Σ a[i]·b[i]. Unequal lengths are the caller's error: a fatal assertion.
    static float dot_slice(std::span<const float> a, std::span<const float> b) {
        if (a.size() != b.size()) [[unlikely]]
            scalar_fallback::unequal_lengths("dot_slice: a.len() != b.len()", a.size(), b.size());
        const auto result = vastro_simd_dispatch::dispatch_dot(a, b);
        // The kernel refuses only unequal lengths, excluded above.
        return result ? *result : 0.0f;
    }

    // out[i] += alpha·x[i]. Unequal lengths are the caller's error: a fatal assertion.
    static void axpy_slice(float alpha, std::span<const float> x, std::span<float> out) {
        if (x.size() != out.size()) [[unlikely]]
            scalar_fallback::unequal_lengths("axpy_slice: x.len() != out.len()", x.size(),
                                             out.size());
        // The kernel refuses only unequal lengths, excluded above.
        (void)vastro_simd_dispatch::dispatch_axpy(x, out, alpha);
    }

    // y[r·y_stride + j] += alphas[r]·x[j] for r < rows, j < cols.
    static void axpy_rows(std::span<const float> alphas, std::span<const float> x,
                          std::span<float> y, std::uint64_t y_stride, std::uint64_t rows,
                          std::uint64_t cols) {
        if (vastro_simd_dispatch::dispatch_axpy_rows(alphas, x, y, y_stride, rows, cols) !=
            Status::Done) [[unlikely]]
            scalar_fallback::axpy_rows(alphas, x, y, y_stride, rows, cols);
    }

    // c[i·c_stride + j] += Σ_{l<k} a[l·rows + i]·b[l·cols + j].
    static void axpy_rows_batch(std::span<const float> a, std::span<const float> b,
                                std::span<float> c, std::uint64_t c_stride, std::uint64_t rows,
                                std::uint64_t k, std::uint64_t cols) {
        if (vastro_simd_dispatch::dispatch_axpy_rows_batch(a, b, c, c_stride, rows, k, cols) !=
            Status::Done) [[unlikely]]
            scalar_fallback::axpy_rows_batch(a, b, c, c_stride, rows, k, cols);
    }

    // y[i] += Σ_{j<cols} a[i·stride + j]·x[j] for i < rows.
    static void gemv_strided(std::span<const float> a, std::span<const float> x, std::span<float> y,
                             std::uint64_t rows, std::uint64_t cols, std::uint64_t stride) {
        if (vastro_simd_dispatch::dispatch_gemv_strided(a, x, y, rows, cols, stride) !=
            Status::Done) [[unlikely]]
            scalar_fallback::gemv_strided(a, x, y, rows, cols, stride);
    }

    // y[j] += Σ_{i<rows} x[i]·a[i·stride + j] for j < cols.
    static void gemv_transpose_strided(std::span<const float> a, std::span<const float> x,
                                       std::span<float> y, std::uint64_t rows, std::uint64_t cols,
                                       std::uint64_t stride) {
        if (vastro_simd_dispatch::dispatch_gemv_transpose_strided(a, x, y, rows, cols, stride) !=
            Status::Done) [[unlikely]]
            scalar_fallback::gemv_transpose_strided(a, x, y, rows, cols, stride);
    }

    // c += a·b for dense row-major a (m × k), b (k × n), c (m × n).
    static void tiled_gemm(std::span<const float> a, std::span<const float> b, std::span<float> c,
                           std::uint64_t m, std::uint64_t n, std::uint64_t k) {
        if (vastro_simd_dispatch::dispatch_tiled_gemm(a, b, c, m, n, k) != Status::Done)
            [[unlikely]]
            scalar_fallback::tiled_gemm(a, b, c, m, n, k);
    }
};

}  // namespace omnar_ops
