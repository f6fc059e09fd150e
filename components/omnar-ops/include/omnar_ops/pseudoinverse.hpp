// The Moore–Penrose pseudo-inverse from the Jacobi SVD: P = V·diag(s⁺)·Uᵀ, where singular
// values at or below max(m, n)·eps(float32) times the largest count as zero (the default of
// scipy.linalg.pinv).
#pragma once

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops {

namespace svd::pseudoinverse {

// The [n, m] pseudo-inverse of an [m, n] view; the errors of the Jacobi SVD.
omnar::Result<omnar::Array<2>> pinv(const omnar::ArrayView& a);

}  // namespace svd::pseudoinverse

namespace pseudoinverse = svd::pseudoinverse;

}  // namespace omnar_ops
