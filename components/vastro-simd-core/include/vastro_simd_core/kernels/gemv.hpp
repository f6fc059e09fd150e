// Matrix-vector products over a row-major matrix with a row stride, written once over any lane
// type: y += A·x (one fused dot product per row, rows in blocks sharing each chunk of x) and
// y += Aᵀ·x (one fused axpy per row into register-resident blocks of y, unfused column tail).
//
// Instantiated per instruction set; see vector.hpp for what may be called from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vastro_simd_core/extents.hpp"
#include "vastro_simd_core/lanes.hpp"
#include "vastro_simd_core/status.hpp"

namespace vastro_simd_core {
namespace gemv_detail {

// Rows i..i+R-1 of y += A·x. Each row is a fused chain over the column chunks, the masked tail
// chunk last, reduced in the lane type's order and added to y with one rounding.
template <SimdKernel K, std::size_t R>
inline void strided_row_block(const float* a, std::size_t stride, const float* x, float* y,
                              std::size_t full, std::size_t tail, typename K::Mask mask,
                              typename K::Register x_tail) {
    constexpr std::size_t L = K::lanes;
    typename K::Register acc[R];
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) acc[r] = K::zero();
    for (std::size_t j = 0; j < full; j += L) {
        const auto xj = K::load_unaligned(x + j);
#pragma GCC unroll 16
        for (std::size_t r = 0; r < R; ++r) {
            acc[r] = K::fmadd(K::load_unaligned(a + r * stride + j), xj, acc[r]);
        }
    }
#pragma GCC unroll 16
    for (std::size_t r = 0; r < R; ++r) {
        if (tail > 0) {
            const auto at = K::masked_load_unaligned(a + r * stride + full, mask, K::zero());
            acc[r] = K::fmadd(at, x_tail, acc[r]);
        }
        y[r] = K::sum_reduce(acc[r]) + y[r];
    }
}

// The transposed product walks the rows in panels of this many: within a panel every column
// block reads its rows as parallel sequential streams, where a walk down all rows of a tall
// matrix would touch a new page per row and defeat the prefetchers. Each y element still
// takes its rows' fused steps in increasing row order, so the result is the same.
inline constexpr std::size_t kTransposedPanelRows = 8;

// Columns j..j+V·L-1 of y += Aᵀ·x over `rows` rows, kept in V registers.
template <SimdKernel K, std::size_t V>
inline void transposed_column_block(const float* a, std::size_t stride, const float* x, float* y,
                                    std::size_t rows) {
    constexpr std::size_t L = K::lanes;
    typename K::Register acc[V];
#pragma GCC unroll 16
    for (std::size_t v = 0; v < V; ++v) acc[v] = K::load_unaligned(y + v * L);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto s = K::splat(x[i]);
        const float* row = a + i * stride;
#pragma GCC unroll 16
        for (std::size_t v = 0; v < V; ++v) {
            acc[v] = K::fmadd(s, K::load_unaligned(row + v * L), acc[v]);
        }
    }
#pragma GCC unroll 16
    for (std::size_t v = 0; v < V; ++v) K::store_unaligned(y + v * L, acc[v]);
}

}  // namespace gemv_detail

// y[i] += Σ_j A[i·stride + j]·x[j] for i < rows.
template <SimdKernel K>
KernelStatus dispatch_gemv_strided_kernel(std::span<const float> a, std::span<const float> x,
                                          std::span<float> y, std::uint64_t rows,
                                          std::uint64_t cols, std::uint64_t stride) {
    const KernelStatus status =
        check_gemv_dimensions(a.size(), x.size(), y.size(), rows, cols, stride);
    if (status != KernelStatus::Done) return status;
    constexpr std::size_t L = K::lanes;
    constexpr std::size_t RB = K::gemv_rows_per_block;
    const std::size_t full = cols / L * L;
    const std::size_t tail = cols - full;
    const auto mask = K::leading_k_mask(tail);
    const auto x_tail =
        tail > 0 ? K::masked_load_unaligned(x.data() + full, mask, K::zero()) : K::zero();
    std::size_t i = 0;
    for (; i + RB <= rows; i += RB) {
        gemv_detail::strided_row_block<K, RB>(a.data() + i * stride, stride, x.data(), y.data() + i,
                                              full, tail, mask, x_tail);
    }
    for (; i < rows; ++i) {
        gemv_detail::strided_row_block<K, 1>(a.data() + i * stride, stride, x.data(), y.data() + i,
                                             full, tail, mask, x_tail);
    }
    return KernelStatus::Done;
}

// y[j] += Σ_i x[i]·A[i·stride + j] for j < cols: per panel of rows, wide blocks, then
// single-register blocks; then an unfused chain over all rows per tail column.
template <SimdKernel K>
KernelStatus dispatch_gemv_transpose_strided_kernel(std::span<const float> a,
                                                    std::span<const float> x, std::span<float> y,
                                                    std::uint64_t rows, std::uint64_t cols,
                                                    std::uint64_t stride) {
    const KernelStatus status =
        check_gemv_t_dimensions(a.size(), x.size(), y.size(), rows, cols, stride);
    if (status != KernelStatus::Done) return status;
    constexpr std::size_t L = K::lanes;
    constexpr std::size_t W = K::gemv_t_registers * L;
    const float* pa = a.data();
    const float* px = x.data();
    float* py = y.data();
    const std::size_t full = cols / L * L;
    constexpr std::size_t P = gemv_detail::kTransposedPanelRows;
    for (std::size_t i0 = 0; i0 < rows; i0 += P) {
        const std::size_t panel_rows = rows - i0 < P ? rows - i0 : P;
        const float* panel = pa + i0 * stride;
        std::size_t j = 0;
        for (; j + W <= full; j += W) {
            gemv_detail::transposed_column_block<K, K::gemv_t_registers>(panel + j, stride, px + i0,
                                                                         py + j, panel_rows);
        }
        for (; j < full; j += L) {
            gemv_detail::transposed_column_block<K, 1>(panel + j, stride, px + i0, py + j,
                                                       panel_rows);
        }
    }
    for (std::size_t j = full; j < cols; ++j) {
        float t = py[j];
        for (std::size_t i = 0; i < rows; ++i) {
            const float product = px[i] * pa[i * stride + j];
            t = t + product;
        }
        py[j] = t;
    }
    return KernelStatus::Done;
}

}  // namespace vastro_simd_core
