// Singular value decomposition by implicit bidiagonal QR (Golub–Kahan): the bidiagonal
// reduction, then implicitly shifted QR steps with Wilkinson shifts and Givens rotations.
//
// `SvdDecomposition` is shared with the Jacobi SVD. The QR iteration has one step counter for
// the whole decomposition, capped at max(4000, 30·n): running out is a convergence failure,
// never a partial result. `svd_decompose` also refuses a rank-deficient matrix (smallest
// singular value ≤ eps times the largest); `singular_values` does not.
//
// The band is iterated in double and its values rounded to float at the end: float's rounding
// at every step would add up to errors that grow with n. The factors stay float and take each
// rotation rounded to float. Results do not depend on the matrix's scale: a matrix is brought
// near 1 by a power of two when its entries' squares of squares would leave the float range,
// and in double the squares of any float band neither overflow nor fade into subnormals.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops {

struct SvdDecomposition {
    std::vector<float> s;  // k = min(m, n) values, descending, all ≥ 0
    omnar::Array<2> u;     // [m, k]: column j is the left singular vector of s[j]
    omnar::Array<2> v;     // [n, k]: column j is the right singular vector of s[j] (V, not Vᵀ)
};

namespace svd {

// In this order: ShapeMismatch {lhs [m, n], rhs [max(m, 1), max(n, 1)]} for an empty
// dimension, StorageError "SVD tolerance must be finite and non-negative" and "SVD input
// contains a non-finite value".
omnar::Result<void> validate_input(const omnar::ArrayView& a, float tol);

namespace bidiagonal_qr {

// A = u·diag(s)·vᵀ for any non-empty matrix; a wide one goes through its transpose. Adds the
// StorageErrors "bidiagonal SVD QR failed to converge" and "SVD input is rank-deficient".
omnar::Result<SvdDecomposition> svd_decompose(const omnar::ArrayView& a);

// The decomposition of a tall matrix (m ≥ n), without the rank test.
omnar::Result<SvdDecomposition> svd_tall(const omnar::ArrayView& a);

// The min(m, n) singular values, descending, without vectors and without the rank test.
omnar::Result<std::vector<float>> singular_values(const omnar::ArrayView& a);

// The eigenvalue of the trailing 2 × 2 block of BᵀB over the block p..q nearer its last
// diagonal entry.
double wilkinson_shift(std::span<const double> d, std::span<const double> e, std::size_t p,
                       std::size_t q);

// The transpose of a p × p row-major matrix.
std::vector<float> transpose_square(std::span<const float> values, std::size_t p);

// Aᵀ as a row-major [n, m] array.
omnar::Result<omnar::Array<2>> transpose_to_owned(const omnar::ArrayView& a);

}  // namespace bidiagonal_qr
}  // namespace svd

namespace bidiagonal_qr = svd::bidiagonal_qr;

}  // namespace omnar_ops
