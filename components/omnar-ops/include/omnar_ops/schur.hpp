// Real Schur form, A = Q·T·Qᵀ, and the eigenvalues of a real square matrix.
//
// Both first isolate, by symmetric permutations (exact), the eigenvalues that rows or columns
// with nothing off the diagonal already show (all of them for a triangular or permuted
// triangular matrix of order 3 or more), then apply the Hessenberg reduction and the Francis
// implicit double-shift QR iteration to what remains. A matrix with nothing to isolate takes
// the reduction and the iteration whole.
//
// T is quasi-upper-triangular: 1 × 1 blocks and 2 × 2 blocks for complex pairs; the
// subdiagonal between blocks is exactly 0.0, every 2 × 2 block is in standard form (a real
// pair rotated to triangular form; a complex pair with equal diagonal entries and off-diagonal
// entries of opposite signs), and entries two or more rows below the diagonal are exactly 0.0
// (the bulge chase sets the bulge it has reflected away to zero).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"
#include "pellor/complex.hpp"

namespace omnar_ops {

struct RealSchur {
    std::vector<float> q_values;  // n·n row-major, orthogonal
    std::vector<float> t_values;  // n·n row-major, quasi-upper-triangular
    std::size_t n = 0;

    // Fresh [n, n] copies of Q and T.
    omnar::Array<2> q() const;
    omnar::Array<2> t() const;
};

namespace schur {

// ShapeMismatch when not square; the Hessenberg non-finite error (before any iteration);
// StorageError "Schur QR iteration failed to converge".
omnar::Result<RealSchur> schur(const omnar::ArrayView& a);

// The n eigenvalues read from the diagonal of the Schur form, top to bottom, unsorted; a
// complex pair gives its positive imaginary part first, a real 2 × 2 block its larger value.
// Fails as `schur` does.
omnar::Result<std::vector<pellor::Complex<float>>> real_eigenvalues(const omnar::ArrayView& a);

namespace francis {

// Iterates the n × n row-major Hessenberg matrix `h` to quasi-triangular form in place and
// returns the number of double-shift steps taken. The accumulating instance updates whole rows
// and columns and applies every transformation to `q` too; the other confines every update to
// the active window and ignores `q`.
template <bool Accumulate>
omnar::Result<std::size_t> run(std::span<float> h, std::span<float> q, std::size_t n);

extern template omnar::Result<std::size_t> run<true>(std::span<float>, std::span<float>,
                                                     std::size_t);
extern template omnar::Result<std::size_t> run<false>(std::span<float>, std::span<float>,
                                                      std::size_t);

// `run` on the window of rows and columns lo..end − 1 of a matrix that is upper triangular
// outside it (rows from `end` on and columns before `lo` zero below the diagonal): the
// accumulating instance still reflects whole rows and columns of `h` and every row of `q`, so
// A = Q·H·Qᵀ keeps holding; the other updates the window alone. The window 0..n − 1 is `run`.
template <bool Accumulate>
omnar::Result<std::size_t> run_window(std::span<float> h, std::span<float> q, std::size_t n,
                                      std::size_t lo, std::size_t end);

extern template omnar::Result<std::size_t> run_window<true>(std::span<float>, std::span<float>,
                                                            std::size_t, std::size_t, std::size_t);
extern template omnar::Result<std::size_t> run_window<false>(std::span<float>, std::span<float>,
                                                             std::size_t, std::size_t, std::size_t);

// Rows k .. k + len(v) − 1, columns b..c (inclusive) of `h` ← (I − beta·v·vᵀ)·that block, for a
// 2- or 3-entry v. `scratch` must hold at least c − b + 1 values.
void apply_left(std::span<const float> v, float beta, std::size_t k, std::size_t b, std::size_t c,
                std::span<float> h, std::size_t stride, std::span<float> scratch);

}  // namespace francis

namespace standardize {

// Brings every 2 × 2 diagonal block of T to standard form (see above), updating the rest of T
// and Q to match.
void standardize(std::span<float> t, std::span<float> q, std::size_t n);

}  // namespace standardize
}  // namespace schur
}  // namespace omnar_ops
