// Float64 matrix product with every term separately rounded, C ± A·B for strided row-major
// matrices, written once over any `DoubleLanes` type: the blocking, the packing of B and the
// loops. The lane type contributes its register tile (product_tile_rows × registers·lanes).
//
// Every element of C is computed as the chain c ← c ± round(A[i,l]·B[l,j]) for l = 0..k-1 in
// increasing order, one rounding for the product and one for the sum, starting from the old C.
// Lanes run across columns, so each lane is its own chain and the bits are the same on every
// lane type, tile and block choice:
//  - the depth is cut into blocks of kDepthBlock; C holds the partial chain between blocks,
//    which is exact since a double is stored as it is held;
//  - for each depth block, columns are taken NR at a time: with two rows or more, the block of B
//    is first copied into a contiguous panel (B's rows may be far apart), which every tile of
//    rows then reads; a single row reads B in place, since it would read the panel only once;
//  - columns right of the last whole NR go in one narrower tile of whole registers, reading B
//    in place, then in masked strips, so that no element past n is touched.
//
// Instantiated per instruction set; every function is a template over the lane type so that
// each instruction set has its own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vastro_simd_core/extents.hpp"
#include "vastro_simd_core/lanes_f64.hpp"
#include "vastro_simd_core/status.hpp"

namespace vastro_simd_core {
namespace product_f64_detail {

// Depth of one block: its panel of B stays in the first-level cache (16-32 KiB).
inline constexpr std::size_t kDepthBlock = 128;

// c ± p for the chosen sign; the one place the update is formed.
template <DoubleLanes K, bool Subtract>
inline typename K::Register update(typename K::Register c, typename K::Register p) {
    if constexpr (Subtract) {
        return K::sub(c, p);
    } else {
        return K::add(c, p);
    }
}

// Copies columns 0..NR-1 of depth rows of b (ldb apart) into the panel, row after row.
template <DoubleLanes K>
inline void pack_panel(const double* b, std::size_t ldb, std::size_t depth, double* panel) {
    constexpr std::size_t L = K::lanes;
    constexpr std::size_t NR = K::product_tile_registers * L;
    for (std::size_t l = 0; l < depth; ++l) {
#pragma GCC unroll 8
        for (std::size_t v = 0; v < NR; v += L) {
            K::store_unaligned(panel + l * NR + v, K::load_unaligned(b + l * ldb + v));
        }
    }
}

// R rows of C, V registers wide, held in registers over the whole depth; B's rows ldb apart.
template <DoubleLanes K, bool Subtract, std::size_t R, std::size_t V>
inline void tile(const double* a, std::size_t lda, std::size_t depth, const double* b,
                 std::size_t ldb, double* c, std::size_t ldc) {
    constexpr std::size_t L = K::lanes;
    typename K::Register acc[R][V];
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
#pragma GCC unroll 8
        for (std::size_t v = 0; v < V; ++v) acc[r][v] = K::load_unaligned(c + r * ldc + v * L);
    }
    for (std::size_t l = 0; l < depth; ++l) {
        typename K::Register bv[V];
#pragma GCC unroll 8
        for (std::size_t v = 0; v < V; ++v) bv[v] = K::load_unaligned(b + l * ldb + v * L);
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) {
            const auto s = K::splat(a[r * lda + l]);
#pragma GCC unroll 8
            for (std::size_t v = 0; v < V; ++v) {
                acc[r][v] = update<K, Subtract>(acc[r][v], K::mul(s, bv[v]));
            }
        }
    }
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) {
#pragma GCC unroll 8
        for (std::size_t v = 0; v < V; ++v) K::store_unaligned(c + r * ldc + v * L, acc[r][v]);
    }
}

// The tile at the row block's actual height, 1..R (the last block of rows may be short).
template <DoubleLanes K, bool Subtract, std::size_t V, std::size_t R>
inline void tile_rows(std::size_t rows, const double* a, std::size_t lda, std::size_t depth,
                      const double* b, std::size_t ldb, double* c, std::size_t ldc) {
    if constexpr (R > 0) {
        if (rows == R) return tile<K, Subtract, R, V>(a, lda, depth, b, ldb, c, ldc);
        return tile_rows<K, Subtract, V, R - 1>(rows, a, lda, depth, b, ldb, c, ldc);
    }
}

// R rows of one strip of at most L columns, masked to the strip's width.
template <DoubleLanes K, bool Subtract, std::size_t R>
inline void masked_strip(const double* a, std::size_t lda, std::size_t depth, const double* b,
                         std::size_t ldb, double* c, std::size_t ldc, typename K::Mask mask) {
    typename K::Register acc[R];
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) acc[r] = K::masked_load_unaligned(c + r * ldc, mask);
    for (std::size_t l = 0; l < depth; ++l) {
        const auto bl = K::masked_load_unaligned(b + l * ldb, mask);
#pragma GCC unroll 8
        for (std::size_t r = 0; r < R; ++r) {
            acc[r] = update<K, Subtract>(acc[r], K::mul(K::splat(a[r * lda + l]), bl));
        }
    }
#pragma GCC unroll 8
    for (std::size_t r = 0; r < R; ++r) K::masked_store_unaligned(c + r * ldc, mask, acc[r]);
}

template <DoubleLanes K, bool Subtract, std::size_t R>
inline void masked_strip_rows(std::size_t rows, const double* a, std::size_t lda, std::size_t depth,
                              const double* b, std::size_t ldb, double* c, std::size_t ldc,
                              typename K::Mask mask) {
    if constexpr (R > 0) {
        if (rows == R) return masked_strip<K, Subtract, R>(a, lda, depth, b, ldb, c, ldc, mask);
        return masked_strip_rows<K, Subtract, R - 1>(rows, a, lda, depth, b, ldb, c, ldc, mask);
    }
}

// The tile of `registers` whole registers (1..V) at the row block's height.
template <DoubleLanes K, bool Subtract, std::size_t V, std::size_t MR>
inline void narrow_tile(std::size_t registers, std::size_t rows, const double* a, std::size_t lda,
                        std::size_t depth, const double* b, std::size_t ldb, double* c,
                        std::size_t ldc) {
    if constexpr (V > 0) {
        if (registers == V)
            return tile_rows<K, Subtract, V, MR>(rows, a, lda, depth, b, ldb, c, ldc);
        return narrow_tile<K, Subtract, V - 1, MR>(registers, rows, a, lda, depth, b, ldb, c, ldc);
    }
}

// One depth block: every column of C against depth rows of B.
template <DoubleLanes K, bool Subtract>
void depth_block(const double* a, std::size_t lda, const double* b, std::size_t ldb, double* c,
                 std::size_t ldc, std::size_t m, std::size_t n, std::size_t depth) {
    constexpr std::size_t L = K::lanes;
    constexpr std::size_t MR = K::product_tile_rows;
    constexpr std::size_t V = K::product_tile_registers;
    constexpr std::size_t NR = V * L;
    alignas(64) double panel[kDepthBlock * NR];
    const std::size_t tiled_end = n / NR * NR;
    for (std::size_t j0 = 0; j0 < tiled_end; j0 += NR) {
        const double* source = b + j0;
        std::size_t source_stride = ldb;
        if (m >= 2) {
            pack_panel<K>(b + j0, ldb, depth, panel);
            source = panel;
            source_stride = NR;
        }
        for (std::size_t i0 = 0; i0 < m; i0 += MR) {
            const std::size_t rows = m - i0 < MR ? m - i0 : MR;
            tile_rows<K, Subtract, V, MR>(rows, a + i0 * lda, lda, depth, source, source_stride,
                                          c + i0 * ldc + j0, ldc);
        }
    }
    const std::size_t registers = (n - tiled_end) / L;
    if (registers > 0) {
        for (std::size_t i0 = 0; i0 < m; i0 += MR) {
            const std::size_t rows = m - i0 < MR ? m - i0 : MR;
            narrow_tile<K, Subtract, V - 1, MR>(registers, rows, a + i0 * lda, lda, depth,
                                                b + tiled_end, ldb, c + i0 * ldc + tiled_end, ldc);
        }
    }
    for (std::size_t j = tiled_end + registers * L; j < n; j += L) {
        const auto mask = K::leading_k_mask(n - j);
        for (std::size_t i0 = 0; i0 < m; i0 += MR) {
            const std::size_t rows = m - i0 < MR ? m - i0 : MR;
            masked_strip_rows<K, Subtract, MR>(rows, a + i0 * lda, lda, depth, b + j, ldb,
                                               c + i0 * ldc + j, ldc, mask);
        }
    }
}

}  // namespace product_f64_detail

// C ± A·B, A m × k, B k × n, C m × n, row-major with row strides lda, ldb and ldc; Subtract
// picks the sign. The elements of C must not be among those read from A or B.
template <DoubleLanes K, bool Subtract>
KernelStatus dispatch_product_f64_kernel(std::span<const double> a, std::span<const double> b,
                                         std::span<double> c, std::uint64_t m, std::uint64_t n,
                                         std::uint64_t k, std::uint64_t lda, std::uint64_t ldb,
                                         std::uint64_t ldc) {
    const KernelStatus status =
        check_strided_product_extents(a.size(), b.size(), c.size(), m, n, k, lda, ldb, ldc);
    if (status != KernelStatus::Done || m == 0 || n == 0) return status;
    constexpr std::size_t KC = product_f64_detail::kDepthBlock;
    for (std::size_t l0 = 0; l0 < k; l0 += KC) {
        const std::size_t depth = k - l0 < KC ? k - l0 : KC;
        product_f64_detail::depth_block<K, Subtract>(a.data() + l0, lda, b.data() + l0 * ldb, ldb,
                                                     c.data(), ldc, m, n, depth);
    }
    return KernelStatus::Done;
}

}  // namespace vastro_simd_core
