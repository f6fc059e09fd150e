// Column-pivoted QR, A·P = Q·R, of a float matrix of any shape: rank-revealing.
//
// Each step moves the remaining column of largest norm to the front and reflects it; the
// factorization stops when that norm is at rounding level, max(m, n)·eps(float) times the
// largest column norm of A, and the number of completed steps is the numerical rank. Rank
// deficiency is a count, never an error.
#pragma once

#include <cstddef>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops {

struct ColPivQrDecomposition {
    std::vector<float> q_values;    // m·m row-major, orthogonal
    std::vector<float> r_values;    // m·n row-major, exactly 0.0 below the diagonal
    std::vector<std::size_t> perm;  // column j of A·P is column perm[j] of A
    std::size_t rank = 0;           // reflection steps completed, 0 .. min(m, n)
    std::size_t m = 0;
    std::size_t n = 0;

    // Fresh copies of the factors, Q as [m, m] and R as [m, n].
    omnar::Array<2> q() const;
    omnar::Array<2> r() const;
};

namespace col_piv_qr::decompose {

// StorageError "ColPivQR input contains a non-finite value"; any shape is accepted.
omnar::Result<ColPivQrDecomposition> factor(const omnar::ArrayView& a);

}  // namespace col_piv_qr::decompose
}  // namespace omnar_ops
