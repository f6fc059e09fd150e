// Cholesky: the lower factor L of a symmetric positive-definite float matrix, A = L·Lᵀ.
//
// Only the lower triangle of A is read (no symmetry test), though the non-finite test covers
// every entry. There is no tolerance: the first pivot that is not strictly positive fails.
#pragma once

#include <cstddef>
#include <utility>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops::cholesky {

// (L [n, n] with an exactly zero upper triangle, n). ShapeMismatch for a non-square view;
// StorageError "Cholesky input contains a non-finite value" or
// "Cholesky pivot {i} is non-positive: matrix is not positive-definite".
omnar::Result<std::pair<omnar::Array<2>, std::size_t>> cholesky_decompose(
    const omnar::ArrayView& a);

}  // namespace omnar_ops::cholesky
