// The two arithmetics of omnar_ops::Arithmetic for the two steps the in-place factorizations
// are made of: an inner product and a row update.
#pragma once

#include <cstddef>
#include <span>

#include "omnar_ops/arithmetic.hpp"
#include "omnar_ops/scalar.hpp"

namespace omnar_ops::detail {

// Σ x[l]·y[l] over equal lengths.
inline float dot(Arithmetic arithmetic, std::span<const float> x, std::span<const float> y) {
    if (arithmetic == Arithmetic::simd_kernels) return Scalar<float>::dot_slice(x, y);
    float sum = 0.0f;
    for (std::size_t l = 0; l < x.size(); ++l) sum += x[l] * y[l];
    return sum;
}

// out −= m·x over equal lengths (out never overlaps x).
inline void subtract_multiple(Arithmetic arithmetic, float m, std::span<const float> x,
                              std::span<float> out) {
    if (arithmetic == Arithmetic::simd_kernels) {
        Scalar<float>::axpy_slice(-m, x, out);
        return;
    }
    for (std::size_t c = 0; c < x.size(); ++c) out[c] -= x[c] * m;
}

}  // namespace omnar_ops::detail
