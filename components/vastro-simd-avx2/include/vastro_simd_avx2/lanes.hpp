// `Avx2`: eight float32 lanes in a 256-bit register, with AVX masked moves and FMA.
//
// Include only from translation units compiled with -mavx2 -mfma, and run that code only after
// the dispatcher has seen both features.
#pragma once

#if !defined(__AVX2__) || !defined(__FMA__)
#error "vastro_simd_avx2/lanes.hpp needs a translation unit compiled with -mavx2 -mfma"
#endif

#include <immintrin.h>

#include <cstddef>

namespace vastro_simd_avx2 {

struct Avx2 {
    using Register = __m256;
    // All ones in a selected lane, zero elsewhere; the masked moves read only each top bit.
    using Mask = __m256i;

    static constexpr std::size_t lanes = 8;
    static constexpr std::size_t gemv_rows_per_block = 4;
    static constexpr std::size_t gemv_t_registers = 4;
    static constexpr std::size_t gemm_tile_rows = 3;
    static constexpr std::size_t gemm_tile_registers = 3;

    static Register splat(float x) { return _mm256_set1_ps(x); }
    static Register zero() { return _mm256_setzero_ps(); }
    static Register load_unaligned(const float* p) { return _mm256_loadu_ps(p); }
    static void store_unaligned(float* p, Register v) { _mm256_storeu_ps(p, v); }
    static Register masked_load_unaligned(const float* p, Mask mask, Register fallback) {
        const Register loaded = _mm256_maskload_ps(p, mask);
        return _mm256_blendv_ps(fallback, loaded, _mm256_castsi256_ps(mask));
    }
    static void masked_store_unaligned(float* p, Mask mask, Register v) {
        _mm256_maskstore_ps(p, mask, v);
    }
    static Register add(Register a, Register b) { return _mm256_add_ps(a, b); }
    static Register mul(Register a, Register b) { return _mm256_mul_ps(a, b); }
    static Register fmadd(Register a, Register b, Register c) { return _mm256_fmadd_ps(a, b, c); }
    // t_i = v_i + v_(i+4); then (t_0 + t_2) + (t_1 + t_3).
    static float sum_reduce(Register v) {
        const __m128 t = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        const __m128 u = _mm_add_ps(t, _mm_movehl_ps(t, t));
        return _mm_cvtss_f32(_mm_add_ss(u, _mm_movehdup_ps(u)));
    }
    static Mask leading_k_mask(std::size_t k) {
        const __m256i lane_index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(k)), lane_index);
    }
};

}  // namespace vastro_simd_avx2
