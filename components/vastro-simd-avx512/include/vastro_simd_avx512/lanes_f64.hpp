// `Avx512F64`: eight float64 lanes in a 512-bit register, with write-masked moves. No fused
// multiply-add: the float64 kernels round every product and every sum.
//
// Uses AVX-512F alone. Include only from translation units compiled with -mavx512f, and run that
// code only after the dispatcher has seen the feature.
#pragma once

#if !defined(__AVX512F__)
#error "vastro_simd_avx512/lanes_f64.hpp needs a translation unit compiled with -mavx512f"
#endif

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace vastro_simd_avx512 {

struct Avx512F64 {
    using Register = __m512d;
    // Bit i selects lane i.
    using Mask = __mmask8;

    static constexpr std::size_t lanes = 8;
    // 24 accumulators, four rows of B, a broadcast and a product fit the 32 registers.
    static constexpr std::size_t product_tile_rows = 6;
    static constexpr std::size_t product_tile_registers = 4;

    static Register splat(double x) { return _mm512_set1_pd(x); }
    static Register load_unaligned(const double* p) { return _mm512_loadu_pd(p); }
    static void store_unaligned(double* p, Register v) { _mm512_storeu_pd(p, v); }
    static Register masked_load_unaligned(const double* p, Mask mask) {
        return _mm512_maskz_loadu_pd(mask, p);
    }
    static void masked_store_unaligned(double* p, Mask mask, Register v) {
        _mm512_mask_storeu_pd(p, mask, v);
    }
    static Register add(Register a, Register b) { return _mm512_add_pd(a, b); }
    static Register sub(Register a, Register b) { return _mm512_sub_pd(a, b); }
    static Register mul(Register a, Register b) { return _mm512_mul_pd(a, b); }
    static Mask leading_k_mask(std::size_t k) {
        return static_cast<Mask>((std::uint32_t{1} << k) - 1);
    }
};

}  // namespace vastro_simd_avx512
