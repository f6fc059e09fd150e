// LU with partial pivoting: P·A = L·U of a square float matrix, its solve and its inverse.
//
// `LuDecomposition` keeps both factors packed in one row-major matrix (the multipliers of the
// unit-lower L strictly below the diagonal, U on and above it) with the row permutation and
// its sign. Every U diagonal entry of a record made by `lu_decompose` is non-zero: an exactly
// zero pivot column fails the factorization instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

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

// ShapeMismatch for a non-square view; StorageError "LU input contains a non-finite value" or
// "LU pivot column {k} is exactly zero: matrix is singular".
omnar::Result<LuDecomposition> lu_decompose(const omnar::ArrayView& a);

// lu_decompose, then LuDecomposition::inv; the factorization's errors pass unchanged.
omnar::Result<omnar::Array<2>> inv(const omnar::ArrayView& a);

}  // namespace lu
}  // namespace omnar_ops
