// `Scalar`: the portable lane implementation, four float32 lanes in a plain array.
//
// It needs no vector extension. Its fused multiply-add is the math library's single-rounding
// fmaf per lane, so the tiled product gives the same bits here as on the vector instruction
// sets.
#pragma once

#include <cmath>
#include <cstddef>

namespace vastro_simd_portable {

struct Scalar {
    struct Register {
        float lane[4];
    };
    struct Mask {
        bool lane[4];
    };

    static constexpr std::size_t lanes = 4;
    static constexpr std::size_t gemv_rows_per_block = 4;
    static constexpr std::size_t gemv_t_registers = 4;
    static constexpr std::size_t gemm_tile_rows = 3;
    static constexpr std::size_t gemm_tile_registers = 3;

    static Register splat(float x) { return {{x, x, x, x}}; }
    static Register zero() { return {{0.0f, 0.0f, 0.0f, 0.0f}}; }
    static Register load_unaligned(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    static void store_unaligned(float* p, Register v) {
        for (std::size_t i = 0; i < lanes; ++i) p[i] = v.lane[i];
    }
    static Register masked_load_unaligned(const float* p, Mask mask, Register fallback) {
        Register out = fallback;
        for (std::size_t i = 0; i < lanes; ++i) {
            if (mask.lane[i]) out.lane[i] = p[i];
        }
        return out;
    }
    static void masked_store_unaligned(float* p, Mask mask, Register v) {
        for (std::size_t i = 0; i < lanes; ++i) {
            if (mask.lane[i]) p[i] = v.lane[i];
        }
    }
    static Register add(Register a, Register b) {
        Register out;
        for (std::size_t i = 0; i < lanes; ++i) out.lane[i] = a.lane[i] + b.lane[i];
        return out;
    }
    static Register mul(Register a, Register b) {
        Register out;
        for (std::size_t i = 0; i < lanes; ++i) out.lane[i] = a.lane[i] * b.lane[i];
        return out;
    }
    static Register fmadd(Register a, Register b, Register c) {
        Register out;
        for (std::size_t i = 0; i < lanes; ++i) {
            out.lane[i] = std::fmaf(a.lane[i], b.lane[i], c.lane[i]);
        }
        return out;
    }
    static float sum_reduce(Register v) {
        return ((v.lane[0] + v.lane[1]) + v.lane[2]) + v.lane[3];
    }
    static Mask leading_k_mask(std::size_t k) { return {{k > 0, k > 1, k > 2, k > 3}}; }
};

}  // namespace vastro_simd_portable
