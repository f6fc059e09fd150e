// `Avx2F64`: four float64 lanes in a 256-bit register, with AVX masked moves. No fused
// multiply-add: the float64 kernels round every product and every sum.
//
// Include only from translation units compiled with -mavx2 -mfma, and run that code only after
// the dispatcher has seen both features.
#pragma once

#if !defined(__AVX2__)
#error "vastro_simd_avx2/lanes_f64.hpp needs a translation unit compiled with -mavx2"
#endif

#include <immintrin.h>

#include <cstddef>

namespace vastro_simd_avx2 {

struct Avx2F64 {
    using Register = __m256d;
    // All ones in a selected lane, zero elsewhere; the masked moves read only each top bit.
    using Mask = __m256i;

    static constexpr std::size_t lanes = 4;
    // 12 accumulators, three rows of B and a broadcast fit the sixteen registers.
    static constexpr std::size_t product_tile_rows = 4;
    static constexpr std::size_t product_tile_registers = 3;

    static Register splat(double x) { return _mm256_set1_pd(x); }
    static Register load_unaligned(const double* p) { return _mm256_loadu_pd(p); }
    static void store_unaligned(double* p, Register v) { _mm256_storeu_pd(p, v); }
    // The AVX masked load gives zero in unselected lanes.
    static Register masked_load_unaligned(const double* p, Mask mask) {
        return _mm256_maskload_pd(p, mask);
    }
    static void masked_store_unaligned(double* p, Mask mask, Register v) {
        _mm256_maskstore_pd(p, mask, v);
    }
    static Register add(Register a, Register b) { return _mm256_add_pd(a, b); }
    static Register sub(Register a, Register b) { return _mm256_sub_pd(a, b); }
    static Register mul(Register a, Register b) { return _mm256_mul_pd(a, b); }
    static Mask leading_k_mask(std::size_t k) {
        const __m256i lane_index = _mm256_setr_epi64x(0, 1, 2, 3);
        return _mm256_cmpgt_epi64(_mm256_set1_epi64x(static_cast<long long>(k)), lane_index);
    }
};

}  // namespace vastro_simd_avx2
