// Bidiagonalization of a tall matrix (m ≥ n), A = U·B·Vᵀ, by Householder reflections
// alternating from the left (columns) and from the right (rows).
//
// Two entry points: `bidiagonalize` forms the three factors on a row-major copy, applying the
// right reflectors to V sixteen at a time and forming U backwards from the left ones at the end
// (the SVD asks for U's leading columns only); `bidiagonal_diag_colmajor` runs
// the reduction on a column-major copy with the matrix-vector kernels and returns only the
// diagonal and the superdiagonal, which is all the singular values need. The two may differ in
// the signs of those entries, never in their magnitudes beyond rounding.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "omnar_ops/scaling.hpp"

namespace omnar_ops {

struct BidiagonalDecomposition {
    omnar::Array<2> u;  // [m, m], the product of the left reflectors
    omnar::Array<2> b;  // [m, n]; exactly 0.0 off the diagonal and the first superdiagonal
    omnar::Array<2> v;  // [n, n], the product of the right reflectors (V, not Vᵀ)
};

namespace bidiagonal {

// ShapeMismatch {lhs [m, n], rhs [n, n]} when m < n; StorageError "bidiagonalization input
// contains a non-finite value".
omnar::Result<BidiagonalDecomposition> bidiagonalize(const omnar::ArrayView& a);

// The range `bidiagonalize` and the SVDs scale a matrix into by a power of two before reducing
// it: every entry that can matter (down to eps times the largest) keeps its square far from
// underflow, and the QR iteration can multiply squares of the band's entries (its shift)
// without overflow.
scaling::SafeRange working_range(std::size_t m, std::size_t n);

// The diagonal d and the superdiagonal e of B (n values each, e[n − 1] = 0) for m ≥ n, or the
// ShapeMismatch above. There is no non-finite test: the caller has made it.
omnar::Result<std::pair<std::vector<float>, std::vector<float>>> bidiagonal_diag_colmajor(
    const omnar::ArrayView& a);

namespace reduce {

// U and V are always accumulated in this system.
inline constexpr bool ACCUMULATE_FACTORS = true;

struct BidiagonalFactors {
    std::vector<float> u;  // m·m row-major
    std::vector<float> b;  // m·n row-major
    std::vector<float> v;  // n·n row-major
};

omnar::Result<BidiagonalFactors> reduce_to_bidiagonal(const omnar::ArrayView& a, std::size_t m,
                                                      std::size_t n);

// The same reduction with only the leading `u_columns` columns of U, transposed: row j of `ut`
// (m values) is column j of U, bit for bit the column of the full U. B and V as above.
struct LeadingFactors {
    std::vector<float> ut;  // u_columns·m
    std::vector<float> b;   // m·n row-major
    std::vector<float> v;   // n·n row-major
};
omnar::Result<LeadingFactors> reduce_with_leading_u(const omnar::ArrayView& a, std::size_t m,
                                                    std::size_t n, std::size_t u_columns);

// Q ← Q·H_0·H_1·…·H_{c−1} for the p × p row-major Q, where reflector i is the full-length
// vector vectors[i·p .. (i + 1)·p) with scale betas[i].
void apply_reflectors_right(std::span<const float> vectors, std::span<const float> betas,
                            std::size_t c, std::span<float> q, std::size_t p);

// The p × p row-major identity.
std::vector<float> identity(std::size_t p);

}  // namespace reduce
}  // namespace bidiagonal
}  // namespace omnar_ops
