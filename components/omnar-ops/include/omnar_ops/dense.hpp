// Element-wise sums, differences and scaling of rank-2 views, and their product, each into a
// fresh row-major array: the arithmetic the matrix functions are written in.
#pragma once

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops::dense {

// a + b and a − b element by element, with the shape of a. Operands of different shapes are a
// caller's error: the fatal assertion "sum storage matches shape" ("difference storage matches
// shape").
omnar::Array<2> add(const omnar::ArrayView& a, const omnar::ArrayView& b);
omnar::Array<2> sub(const omnar::ArrayView& a, const omnar::ArrayView& b);

// a·f element by element.
omnar::Array<2> scale(const omnar::ArrayView& a, float f);

// a [r, k] · b [k, c] through the host matrix product, or its ShapeMismatch.
omnar::Result<omnar::Array<2>> mul(const omnar::ArrayView& a, const omnar::ArrayView& b);

}  // namespace omnar_ops::dense
