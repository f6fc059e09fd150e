// Rank-revealing SVD by one-sided Jacobi rotations with a tolerance.
//
// Rotations orthogonalise the columns of W, a copy of A (or of Aᵀ for a wide A, so that the
// columns are always the shorter side), until a sweep rotates nothing or 60 sweeps have run;
// the column norms are the singular values. A pair is left alone once |<w_p, w_q>| is at most
// max(tol, sqrt(rows)·eps(float32))·||w_p||·||w_q||, so random matrices finish in about ten
// sweeps. It never fails for lack of convergence, has no rank test, and gives a zero left
// singular vector for every value at or below the tolerance (absolute).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "omnar/error.hpp"
#include "omnar_ops/bidiagonal_qr.hpp"

namespace omnar_ops::svd::jacobi {

// The errors of `svd::validate_input`, or of reading an element of a non-contiguous view.
// When `sweeps` is given it receives the number of sweeps run.
omnar::Result<SvdDecomposition> svd_rank_revealing_with_tolerance(const omnar::ArrayView& a,
                                                                  float tol, int* sweeps = nullptr);

// The r × c row-major matrix whose column j is column perm[j] of `values`; columns from
// len(perm) on stay 0.0.
std::vector<float> permute_columns(std::span<const float> values, std::size_t r, std::size_t c,
                                   std::span<const std::size_t> perm);

}  // namespace omnar_ops::svd::jacobi
