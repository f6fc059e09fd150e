// Hessenberg reduction, A = Q·H·Qᵀ, by Householder similarity transformations.
//
// H is zero below its first subdiagonal (those entries are exactly 0.0). The worker comes in
// two instances: one accumulates Q (for `hessenberg` and the real Schur form), the other does
// not (for the eigenvalues alone).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops {

struct HessenbergDecomposition {
    omnar::Array<2> q;  // [n, n] orthogonal
    omnar::Array<2> h;  // [n, n] upper Hessenberg
};

namespace hessenberg {

// n = rows, or ShapeMismatch {lhs [rows, cols], rhs [rows, rows]}.
omnar::Result<std::size_t> validate_square(std::size_t rows, std::size_t cols);

// ShapeMismatch when not square; StorageError "Hessenberg input contains a non-finite value".
omnar::Result<HessenbergDecomposition> hessenberg(const omnar::ArrayView& a);

namespace reduce {

struct HessenbergReduction {
    std::vector<float> h;  // n·n row-major
    std::vector<float> q;  // n·n row-major, or empty when Q is not accumulated
    std::size_t n = 0;
};

// Reduces the window of rows and columns lo..end − 1 of the row-major n × n matrix `a` in place,
// for a matrix whose rows from `end` on and columns before `lo` are zero outside the upper
// triangle: the reflections reach whole rows and columns of `a` (and, when accumulated, every
// row of `q`, which the caller has set), and every entry below the diagonal other than the
// window's subdiagonal becomes 0.0. The window 0..n − 1 is the whole reduction.
template <bool AccumulateQ>
void reduce_window(std::span<float> a, std::span<float> q, std::size_t n, std::size_t lo,
                   std::size_t end);

extern template void reduce_window<true>(std::span<float>, std::span<float>, std::size_t,
                                         std::size_t, std::size_t);
extern template void reduce_window<false>(std::span<float>, std::span<float>, std::size_t,
                                          std::size_t, std::size_t);

// The reduction of a view the caller has found square; StorageError on a non-finite value.
template <bool AccumulateQ>
omnar::Result<HessenbergReduction> reduce_to_hessenberg(const omnar::ArrayView& a);

extern template omnar::Result<HessenbergReduction> reduce_to_hessenberg<true>(
    const omnar::ArrayView&);
extern template omnar::Result<HessenbergReduction> reduce_to_hessenberg<false>(
    const omnar::ArrayView&);

}  // namespace reduce
}  // namespace hessenberg
}  // namespace omnar_ops
