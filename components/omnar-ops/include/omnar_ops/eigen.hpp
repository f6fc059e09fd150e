// Symmetric eigen-decomposition by the classical Jacobi method: one rotation per step on the
// largest off-diagonal entry a[p][q], until it is at most eps·sqrt(|a[p][p]|·|a[q][q]|) (eps of
// float32; at least the smallest normal number) or 32·n² steps have run.
//
// The eigenvalues come back ascending with their unit eigenvectors as matching columns.
// Reaching the step limit is not an error: the diagonal at that point is the answer. An input
// symmetric up to rounding is accepted and its mirror entries averaged.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops {

struct SymmetricEigenDecomposition {
    std::vector<float> eigenvalues;  // ascending
    omnar::Array<2> eigenvectors;    // [n, n]; column k belongs to eigenvalues[k]
    std::size_t rotations = 0;       // Jacobi steps run, for benchmarks and tests
};

namespace eigen {

// ShapeMismatch when not square; StorageError "symmetric eigensolver input contains a
// non-finite value" or "symmetric eigensolver input is not symmetric", whichever entry comes
// first in row-major order.
omnar::Result<SymmetricEigenDecomposition> symmetric_eigen_jacobi(const omnar::ArrayView& a);

// The view's elements in row-major order.
std::vector<float> copy_row_major(const omnar::ArrayView& a);

// The first non-finite entry or asymmetric pair (|a[i][j] − a[j][i]| > 64·eps times the
// largest finite |entry|) in row-major order.
omnar::Result<void> validate_symmetric_input(std::span<const float> a, std::size_t n);

}  // namespace eigen
}  // namespace omnar_ops
