// The two arithmetics of omnar_ops::Arithmetic for the two steps the in-place factorizations
// are made of, an inner product and a row update, and the one place that turns the run-time
// choice into a compile-time one (so the inner loops carry no branch on it).
#pragma once

#include <cstddef>
#include <span>

#include "omnar_ops/arithmetic.hpp"
#include "omnar_ops/scalar.hpp"

namespace omnar_ops::detail {

// Σ x[l]·y[l] over equal lengths.
template <Arithmetic A>
float dot(std::span<const float> x, std::span<const float> y) {
    if constexpr (A == Arithmetic::simd_kernels) {
        return Scalar<float>::dot_slice(x, y);
    } else {
        float sum = 0.0f;
        for (std::size_t l = 0; l < x.size(); ++l) sum += x[l] * y[l];
        return sum;
    }
}

// out −= m·x over equal lengths (out never overlaps x).
template <Arithmetic A>
void subtract_multiple(float m, std::span<const float> x, std::span<float> out) {
    if constexpr (A == Arithmetic::simd_kernels) {
        Scalar<float>::axpy_slice(-m, x, out);
    } else {
        for (std::size_t c = 0; c < x.size(); ++c) out[c] -= x[c] * m;
    }
}

// routine.template operator()<A>() for the A chosen at run time.
template <class Routine>
decltype(auto) with_arithmetic(Arithmetic arithmetic, Routine&& routine) {
    if (arithmetic == Arithmetic::simd_kernels)
        return routine.template operator()<Arithmetic::simd_kernels>();
    return routine.template operator()<Arithmetic::in_order>();
}

}  // namespace omnar_ops::detail
