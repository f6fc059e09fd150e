// Tiled matrix product C += A·B for dense row-major float32 matrices, written once over any
// lane type: the blocking, the packing of B and the loops. The lane type contributes its
// register tile (gemm_tile_rows × gemm_tile_registers·lanes).
//
// Every path computes each element of C as the same chain, c ← fma(A[i,l], B[l,j], c) for
// l = 0..k-1 from the old value of C, so the result is identical on every lane type, path and
// packing choice. Paths and packing only decide which elements are computed together:
//  - small problems (m < 16, n < 16 or k < 32): row strips of one register;
//  - large problems: register tiles held for the whole k loop, then strips of one register
//    for the columns right of the last whole tile;
//  - strips are interleaved a few at a time (neighbouring columns, or the rows of a packed
//    column block), so that independent chains cover the fused multiply-add latency;
//  - B of 512 KiB or more is copied, one column block at a time, into a 64-byte-aligned panel
//    that every row block then reads contiguously (the small path only when m ≥ 2).
//
// Instantiated per instruction set; see vector.hpp for what may be called from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vastro_simd_core/extents.hpp"
#include "vastro_simd_core/lanes.hpp"
#include "vastro_simd_core/status.hpp"
#include "vastro_simd_core/vec.hpp"

namespace vastro_simd_core {
namespace gemm_detail {

inline constexpr std::uint64_t kPackThresholdBytes = 512 * 1024;
inline constexpr std::uint64_t kLargeMinRows = 16;
inline constexpr std::uint64_t kLargeMinCols = 16;
inline constexpr std::uint64_t kLargeMinDepth = 32;

// Packing decision on B's size; a size that does not fit counts as larger than any threshold.
// Templated on the lane type like everything here, so each instruction set has its own copy.
template <SimdKernel K>
constexpr bool b_reaches_pack_threshold(std::uint64_t k, std::uint64_t n) {
    std::uint64_t elements;
    if (__builtin_mul_overflow(k, n, &elements)) return true;
    if (elements > (std::uint64_t{1} << 62) - 1) return true;
    return elements * 4 >= kPackThresholdBytes;
}

// Copies columns j0..j0+width-1 of B's k rows into the panel, row after row without gaps.
template <SimdKernel K, std::size_t Width>
inline void pack_panel(const float* b, std::size_t n, std::size_t k, std::size_t j0, float* panel) {
    constexpr std::size_t L = K::lanes;
    for (std::size_t l = 0; l < k; ++l) {
#pragma GCC unroll 16
        for (std::size_t v = 0; v < Width; v += L) {
            K::store_unaligned(panel + l * Width + v, K::load_unaligned(b + l * n + j0 + v));
        }
    }
}

// A block of C held in registers for the whole k loop: R rows, V registers of L columns each,
// B's rows ldb apart. The large path's register tile is the MR × (NR/L) instance; narrower ones
// give the row strips several independent chains to interleave, which changes no element's
// chain of fused steps.
template <SimdKernel K, std::size_t R, std::size_t V>
inline void tile(const float* a, std::size_t k, const float* b, std::size_t ldb, float* c,
                 std::size_t n) {
    constexpr std::size_t L = K::lanes;
    typename K::Register acc[R][V];
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
#pragma GCC unroll 8
        for (std::size_t v = 0; v < V; ++v) acc[r][v] = K::load_unaligned(c + r * n + v * L);
    }
    for (std::size_t l = 0; l < k; ++l) {
        typename K::Register bv[V];
#pragma GCC unroll 8
        for (std::size_t v = 0; v < V; ++v) bv[v] = K::load_unaligned(b + l * ldb + v * L);
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) {
            const auto s = K::splat(a[r * k + l]);
#pragma GCC unroll 8
            for (std::size_t v = 0; v < V; ++v) acc[r][v] = K::fmadd(s, bv[v], acc[r][v]);
        }
    }
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
#pragma GCC unroll 8
        for (std::size_t v = 0; v < V; ++v) K::store_unaligned(c + r * n + v * L, acc[r][v]);
    }
}

// The tile at the row block's actual height, 1..R (the last block of rows may be short).
template <SimdKernel K, std::size_t V, std::size_t R>
inline void tile_rows(std::size_t rows, const float* a, std::size_t k, const float* b,
                      std::size_t ldb, float* c, std::size_t n) {
    if constexpr (R > 0) {
        if (rows == R) return tile<K, R, V>(a, k, b, ldb, c, n);
        return tile_rows<K, V, R - 1>(rows, a, k, b, ldb, c, n);
    }
}

// Rows i0..i0+R-1 of one strip of fewer than L columns, masked to the strip's width.
template <SimdKernel K, std::size_t R>
inline void masked_strip(const float* a, std::size_t k, const float* b, float* c, std::size_t n,
                         typename K::Mask mask) {
    typename K::Register acc[R];
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
        acc[r] = K::masked_load_unaligned(c + r * n, mask, K::zero());
    }
    for (std::size_t l = 0; l < k; ++l) {
        const auto bl = K::masked_load_unaligned(b + l * n, mask, K::zero());
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) acc[r] = K::fmadd(K::splat(a[r * k + l]), bl, acc[r]);
    }
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) K::masked_store_unaligned(c + r * n, mask, acc[r]);
}

template <SimdKernel K, std::size_t R>
inline void masked_strip_rows(std::size_t rows, const float* a, std::size_t k, const float* b,
                              float* c, std::size_t n, typename K::Mask mask) {
    if constexpr (R > 0) {
        if (rows == R) return masked_strip<K, R>(a, k, b, c, n, mask);
        return masked_strip_rows<K, R - 1>(rows, a, k, b, c, n, mask);
    }
}

// Strips of one register interleaved this many at a time (columns in the small path, rows of
// a packed column block): enough independent chains to cover the fused multiply-add latency.
inline constexpr std::size_t kStripsInFlight = 4;

// Columns [j_begin, n) of rows i0.. of C (at most MR rows) in strips of L: whole strips
// interleaved, the last partial strip masked so that no element past n is touched.
template <SimdKernel K>
inline void strips(std::size_t rows, const float* a, std::size_t k, const float* b, float* c,
                   std::size_t n, std::size_t j_begin) {
    constexpr std::size_t L = K::lanes;
    constexpr std::size_t MR = K::gemm_tile_rows;
    const std::size_t full = n / L * L;
    std::size_t j = j_begin;
    for (; j + 2 * L <= full; j += 2 * L) tile_rows<K, 2, MR>(rows, a, k, b + j, n, c + j, n);
    for (; j < full; j += L) tile_rows<K, 1, MR>(rows, a, k, b + j, n, c + j, n);
    if (j < n) masked_strip_rows<K, MR>(rows, a, k, b + j, c + j, n, K::leading_k_mask(n - j));
}

// Columns [0, end) of C in blocks of Width: each block of B is copied into one panel, reused
// for every block, that all row blocks of at most R rows then read contiguously. The panel is
// released on every exit, also when a stop unwinds through here.
template <SimdKernel K, std::size_t Width, std::size_t R>
void packed_column_blocks(const float* a, const float* b, float* c, std::size_t m, std::size_t n,
                          std::size_t k, std::size_t end) {
    constexpr std::size_t V = Width / K::lanes;
    auto panel = AlignedVec<float, Aligned<64>>::with_capacity(k * Width);
    panel.set_len(panel.capacity());
    for (std::size_t j0 = 0; j0 < end; j0 += Width) {
        pack_panel<K, Width>(b, n, k, j0, panel.data());
        for (std::size_t i0 = 0; i0 < m; i0 += R) {
            const std::size_t rows = m - i0 < R ? m - i0 : R;
            tile_rows<K, V, R>(rows, a + i0 * k, k, panel.data(), Width, c + i0 * n + j0, n);
        }
    }
}

template <SimdKernel K>
void small_path(const float* a, const float* b, float* c, std::size_t m, std::size_t n,
                std::size_t k) {
    constexpr std::size_t L = K::lanes;
    constexpr std::size_t S = kStripsInFlight;
    const std::size_t full = n / L * L;
    if (m >= 2 && full > 0 && b_reaches_pack_threshold<K>(k, n)) {
        packed_column_blocks<K, L, S>(a, b, c, m, n, k, full);
    } else {
        for (std::size_t i = 0; i < m; ++i) {
            std::size_t j0 = 0;
            for (; j0 + S * L <= full; j0 += S * L) {
                tile<K, 1, S>(a + i * k, k, b + j0, n, c + i * n + j0, n);
            }
            for (; j0 < full; j0 += L) tile<K, 1, 1>(a + i * k, k, b + j0, n, c + i * n + j0, n);
        }
    }
    if (n > full) {
        constexpr std::size_t MR = K::gemm_tile_rows;
        const auto mask = K::leading_k_mask(n - full);
        for (std::size_t i0 = 0; i0 < m; i0 += MR) {
            const std::size_t rows = m - i0 < MR ? m - i0 : MR;
            masked_strip_rows<K, MR>(rows, a + i0 * k, k, b + full, c + i0 * n + full, n, mask);
        }
    }
}

template <SimdKernel K>
void large_path(const float* a, const float* b, float* c, std::size_t m, std::size_t n,
                std::size_t k) {
    constexpr std::size_t L = K::lanes;
    constexpr std::size_t MR = K::gemm_tile_rows;
    constexpr std::size_t V = K::gemm_tile_registers;
    constexpr std::size_t NR = V * L;
    const std::size_t tiled_end = n / NR * NR;
    if (tiled_end > 0 && b_reaches_pack_threshold<K>(k, n)) {
        packed_column_blocks<K, NR, MR>(a, b, c, m, n, k, tiled_end);
    } else if (tiled_end > 0) {
        for (std::size_t i0 = 0; i0 < m; i0 += MR) {
            const std::size_t rows = m - i0 < MR ? m - i0 : MR;
            for (std::size_t j0 = 0; j0 < tiled_end; j0 += NR) {
                tile_rows<K, V, MR>(rows, a + i0 * k, k, b + j0, n, c + i0 * n + j0, n);
            }
        }
    }
    if (tiled_end < n) {
        for (std::size_t i0 = 0; i0 < m; i0 += MR) {
            const std::size_t rows = m - i0 < MR ? m - i0 : MR;
            strips<K>(rows, a + i0 * k, k, b, c + i0 * n, n, tiled_end);
        }
    }
}

}  // namespace gemm_detail

// C += A·B with A m × k, B k × n and C m × n, all dense row-major.
template <SimdKernel K>
KernelStatus dispatch_tiled_gemm_kernel(std::span<const float> a, std::span<const float> b,
                                        std::span<float> c, std::uint64_t m, std::uint64_t n,
                                        std::uint64_t k) {
    const KernelStatus status = check_tiled_gemm_dimensions(a.size(), b.size(), c.size(), m, n, k);
    if (status != KernelStatus::Done) return status;
    if (m >= gemm_detail::kLargeMinRows && n >= gemm_detail::kLargeMinCols &&
        k >= gemm_detail::kLargeMinDepth) {
        gemm_detail::large_path<K>(a.data(), b.data(), c.data(), m, n, k);
    } else {
        gemm_detail::small_path<K>(a.data(), b.data(), c.data(), m, n, k);
    }
    return KernelStatus::Done;
}

}  // namespace vastro_simd_core
