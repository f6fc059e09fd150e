// `ScalarF64`: the portable float64 lanes, four doubles in a plain array. Every product and
// every sum is rounded on its own, as on the vector instruction sets.
#pragma once

#include <cstddef>

namespace vastro_simd_portable {

// Holds no state: the kernels take it as a template argument and call its static functions,
// passing registers by value.
struct ScalarF64 {
    struct Register {
        double lane[4];
    };
    struct Mask {
        bool lane[4];
    };

    // Must equal the array sizes above, and splat, load_unaligned and leading_k_mask each write
    // out four values to match.
    static constexpr std::size_t lanes = 4;
    static constexpr std::size_t product_tile_rows = 4;
    static constexpr std::size_t product_tile_registers = 2;

    static Register splat(double x) { return {{x, x, x, x}}; }
    static Register load_unaligned(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
    static void store_unaligned(double* p, Register v) {
        for (std::size_t i = 0; i < lanes; ++i) p[i] = v.lane[i];
    }
    // Lanes that are off are never read and become 0.0, so p may have fewer than four doubles
    // left. Scalar's float version takes a fallback register instead.
    static Register masked_load_unaligned(const double* p, Mask mask) {
        Register out = {{0.0, 0.0, 0.0, 0.0}};
        for (std::size_t i = 0; i < lanes; ++i) {
            if (mask.lane[i]) out.lane[i] = p[i];
        }
        return out;
    }
    // Memory behind an off lane is neither read nor written, which keeps whatever follows a row's
    // end.
    static void masked_store_unaligned(double* p, Mask mask, Register v) {
        for (std::size_t i = 0; i < lanes; ++i) {
            if (mask.lane[i]) p[i] = v.lane[i];
        }
    }
    static Register add(Register a, Register b) {
        Register out;
        for (std::size_t i = 0; i < lanes; ++i) out.lane[i] = a.lane[i] + b.lane[i];
        return out;
    }
    static Register sub(Register a, Register b) {
        Register out;
        for (std::size_t i = 0; i < lanes; ++i) out.lane[i] = a.lane[i] - b.lane[i];
        return out;
    }
    static Register mul(Register a, Register b) {
        Register out;
        for (std::size_t i = 0; i < lanes; ++i) out.lane[i] = a.lane[i] * b.lane[i];
        return out;
    }
    // k = 0 turns every lane off, k = 3 gives on, on, on, off, and 4 or more turns all on.
    static Mask leading_k_mask(std::size_t k) { return {{k > 0, k > 1, k > 2, k > 3}}; }
};

}  // namespace vastro_simd_portable
