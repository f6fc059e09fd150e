// The matrix exponential e^A of a square float matrix, by scaling and squaring with the
// diagonal Padé approximant of degree (6, 6): the matrix is halved until its ∞-norm is at
// most 1/2, the approximant D⁻¹N is formed from X², X⁴ and X⁶ alone, and the result is
// squared back. The matrix arithmetic is double (for the rare powers that leave double's range,
// with one exponent for the whole matrix or one per entry), rounded to float once at the end; a
// result beyond float's range is ±infinity and one below it ±0, never NaN.
#pragma once

#include <cstdint>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops::exponential {

// ShapeMismatch for a non-square view; StorageError "matrix exponential requires finite
// entries" or "matrix exponential scaling exponent overflow". The result is row-major.
omnar::Result<omnar::Array<2>> matexp(const omnar::ArrayView& a);

// The number of halvings that brings `norm` to 1/2 or below (0 to 1023; a NaN norm needs
// none), or the scaling-exponent overflow error when that would take 1024 (an infinite norm).
omnar::Result<std::uint32_t> scaling_exponent(float norm);

}  // namespace omnar_ops::exponential
