// Bunch–Kaufman: P·A·Pᵀ = L·D·Lᵀ of a square symmetric float matrix, L unit lower-triangular,
// D block-diagonal with 1×1 and 2×2 blocks, P a symmetric permutation chosen by the
// Bunch–Kaufman partial-pivoting rule. A singular matrix is not an error: it shows as zero
// 1×1 blocks in D.
#pragma once

#include <cstddef>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops {

struct BunchKaufmanDecomposition {
    std::vector<float> l_values;  // n·n row-major unit-lower L; L[k+1][k] = 0 inside a 2×2 block
    std::vector<float> d_values;  // n·n row-major block-diagonal D, symmetric
    std::vector<std::size_t> perm;  // (P·A·Pᵀ)[i][j] = A[perm[i]][perm[j]]
    std::vector<bool> is_2x2;       // true at k exactly when a 2×2 block starts at k
    std::size_t n = 0;

    omnar::Array<2> l() const;  // fresh [n, n] copies
    omnar::Array<2> d() const;
};

namespace bunch_kaufman::decompose {

// ShapeMismatch for a non-square view; StorageError "Bunch-Kaufman input contains a non-finite
// value", "Bunch-Kaufman requires a symmetric matrix" or "Bunch-Kaufman encountered a singular
// 2x2 pivot".
omnar::Result<BunchKaufmanDecomposition> factor(const omnar::ArrayView& a);

// The steps of `factor`, on its row-major working matrix a and the factors being built.
// Swaps rows and columns i and j of a, rows i and j of L in columns [0, c), and perm[i], perm[j].
void symmetric_swap(std::vector<float>& a, std::vector<float>& l, std::vector<std::size_t>& perm,
                    std::size_t i, std::size_t j, std::size_t c, std::size_t n);
// Takes the 2×2 pivot block at k into D and eliminates it from the trailing matrix.
omnar::Result<void> eliminate_2x2(std::vector<float>& a, std::vector<float>& l,
                                  std::vector<float>& d, std::vector<bool>& is_2x2, std::size_t k,
                                  std::size_t n);

}  // namespace bunch_kaufman::decompose
}  // namespace omnar_ops
