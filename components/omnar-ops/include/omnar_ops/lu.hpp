// LU with partial pivoting: P·A = L·U of a square float matrix, its solve and its inverse.
//
// `LuDecomposition` keeps both factors packed in one row-major matrix (the multipliers of the
// unit-lower L strictly below the diagonal, U on and above it) with the row permutation and
// its sign. Every U diagonal entry of a record made by `lu_decompose` is non-zero: an exactly
// zero pivot column fails the factorization instead.
//
// `lu::eliminate_in_place` is the elimination itself, on a bare row-major block; the GPU
// decompositions' host panels run it too (in the in-order arithmetic) and build their own errors
// from its failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "omnar_ops/arithmetic.hpp"

namespace omnar_ops {

struct LuDecomposition {
    omnar::Array<2> lu;             // [n, n] packed factors
    std::vector<std::size_t> perm;  // row i of P·A is row perm[i] of A
    std::int8_t sign = 1;           // det P: negated at every row swap

    // Overwrites b[0..n) with the solution of L·U·x = b. b must already be permuted
    // (b[i] = rhs[perm[i]]); a slice shorter than n is a fatal assertion.
    void solve_in_place(std::span<float> b) const;

    // A⁻¹ as a row-major [n, n] array.
    omnar::Result<omnar::Array<2>> inv() const;
};

namespace lu {

// The first column whose pivot candidates are all exactly zero.
struct ZeroPivotColumn {
    std::size_t column;
};

// Partial-pivoting elimination of the rows × cols row-major block `a` (rows >= cols) in place.
// At step j the pivot is the largest magnitude among rows j.. of column j (strictly larger
// replaces, so ties keep the upper row and a NaN never wins); whole rows are exchanged, so
// multipliers already stored move with their rows; each multiplier is a division by the pivot
// and replaces the entry under it; the row's part right of column j takes the rank-one update.
// `pivots[j]` becomes the row exchanged with row j (j itself when none). An exactly zero best
// candidate stops at that column, the block partly eliminated. A block other than rows·cols
// values, other than cols pivots or rows < cols is a fatal assertion.
std::expected<void, ZeroPivotColumn> eliminate_in_place(std::span<float> a, std::size_t rows,
                                                        std::size_t cols,
                                                        std::span<std::size_t> pivots,
                                                        Arithmetic arithmetic);

// Replays the interchanges of `eliminate_in_place` in order on a row permutation whose entry j
// belongs to the block's row j (swapping entries j and pivots[j]), negating `sign` at each.
void apply_interchanges(std::span<const std::size_t> pivots, std::span<std::size_t> permutation,
                        std::int8_t& sign);

// ShapeMismatch for a non-square view; StorageError "LU input contains a non-finite value" or
// "LU pivot column {k} is exactly zero: matrix is singular".
omnar::Result<LuDecomposition> lu_decompose(const omnar::ArrayView& a);

// lu_decompose, then LuDecomposition::inv; the factorization's errors pass unchanged.
omnar::Result<omnar::Array<2>> inv(const omnar::ArrayView& a);

}  // namespace lu
}  // namespace omnar_ops
