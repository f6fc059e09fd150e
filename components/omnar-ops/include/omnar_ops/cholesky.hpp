// Cholesky: the lower factor L of a symmetric positive-definite float matrix, A = L·Lᵀ.
//
// Only the lower triangle of A is read (no symmetry test), though the non-finite test covers
// every entry. There is no tolerance: the first pivot that is not strictly positive fails.
//
// `cholesky::factor_lower_in_place` is the factorization itself, on a bare row-major block; the
// GPU decompositions' host panels run it too (in the in-order arithmetic) and build their own
// errors from its failure.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <utility>

#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "omnar_ops/arithmetic.hpp"

namespace omnar_ops::cholesky {

// The first pivot that is not positive: its row and the value under the square root.
struct NonPositivePivot {
    std::size_t index;
    float value;
};

// Cholesky in place on the rows × cols row-major block `a` (rows >= cols), from the lower
// triangle of its leading cols × cols block, whose upper triangle becomes exactly 0; the rows
// under that block are solved against it (L21 = A21·L11⁻ᵀ). Column by column, entry (i, j) is
// d = a[i][j] − Σ_{l<j} a[i][l]·a[j][l], then sqrt(d) on the diagonal and d / a[j][j] under it.
// A pivot d <= 0 stops there, the block partly factored (a NaN d goes on). A block other than
// rows·cols values or rows < cols is a fatal assertion.
std::expected<void, NonPositivePivot> factor_lower_in_place(std::span<float> a, std::size_t rows,
                                                            std::size_t cols,
                                                            Arithmetic arithmetic);

// (L [n, n] with an exactly zero upper triangle, n). ShapeMismatch for a non-square view;
// StorageError "Cholesky input contains a non-finite value" or
// "Cholesky pivot {i} is non-positive: matrix is not positive-definite".
omnar::Result<std::pair<omnar::Array<2>, std::size_t>> cholesky_decompose(
    const omnar::ArrayView& a);

}  // namespace omnar_ops::cholesky
