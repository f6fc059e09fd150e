// `Avx512`: sixteen float32 lanes in a 512-bit register, with write-masked moves.
//
// Uses AVX-512F alone (the dispatcher selects on that feature only). Include only from
// translation units compiled with -mavx512f, and run that code only after the dispatcher has
// seen the feature.
#pragma once

#if !defined(__AVX512F__)
#error "vastro_simd_avx512/lanes.hpp needs a translation unit compiled with -mavx512f"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace vastro_simd_avx512 {

struct Avx512 {
    using Register = __m512;
    // Bit i selects lane i.
    using Mask = __mmask16;

    static constexpr std::size_t lanes = 16;
    static constexpr std::size_t gemv_rows_per_block = 8;
    static constexpr std::size_t gemv_t_registers = 8;
    static constexpr std::size_t gemm_tile_rows = 6;
    static constexpr std::size_t gemm_tile_registers = 4;

    static Register splat(float x) { return _mm512_set1_ps(x); }
    static Register zero() { return _mm512_setzero_ps(); }
    static Register load_unaligned(const float* p) { return _mm512_loadu_ps(p); }
    static void store_unaligned(float* p, Register v) { _mm512_storeu_ps(p, v); }
    static Register masked_load_unaligned(const float* p, Mask mask, Register fallback) {
        return _mm512_mask_loadu_ps(fallback, mask, p);
    }
    static void masked_store_unaligned(float* p, Mask mask, Register v) {
        _mm512_mask_storeu_ps(p, mask, v);
    }
    static Register add(Register a, Register b) { return _mm512_add_ps(a, b); }
    static Register mul(Register a, Register b) { return _mm512_mul_ps(a, b); }
    static Register fmadd(Register a, Register b, Register c) { return _mm512_fmadd_ps(a, b, c); }
    // t_i = v_i + v_(i+8); u_i = t_i + t_(i+4); then (u_0 + u_2) + (u_1 + u_3). Kept in 512-bit
    // registers: each shuffle moves the partner values under lanes 0..7, 0..3, 0..1 and 0.
    static float sum_reduce(Register v) {
        const __m512 t = _mm512_add_ps(v, shuffle_blocks<_MM_SHUFFLE(3, 2, 3, 2)>(v));
        const __m512 u = _mm512_add_ps(t, shuffle_blocks<_MM_SHUFFLE(1, 1, 1, 1)>(t));
        const __m512 w = _mm512_add_ps(u, shuffle_in_blocks<_MM_SHUFFLE(1, 0, 3, 2)>(u));
        return _mm512_cvtss_f32(_mm512_add_ps(w, shuffle_in_blocks<_MM_SHUFFLE(2, 3, 0, 1)>(w)));
    }
    static Mask leading_k_mask(std::size_t k) {
        return static_cast<Mask>((std::uint32_t{1} << k) - 1);
    }

private:
    // The zero-masked forms with every lane selected: the unmasked intrinsics of GCC 12 start
    // from an undefined register that its warnings flag at every use.
    static constexpr __mmask16 kAllLanes = 0xFFFF;

    // Moves whole 128-bit blocks.
    template <int Selector>
    static __m512 shuffle_blocks(__m512 v) {
        return _mm512_maskz_shuffle_f32x4(kAllLanes, v, v, Selector);
    }
    // Moves lanes within each 128-bit block.
    template <int Selector>
    static __m512 shuffle_in_blocks(__m512 v) {
        return _mm512_maskz_permute_ps(kAllLanes, v, Selector);
    }
};

}  // namespace vastro_simd_avx512
