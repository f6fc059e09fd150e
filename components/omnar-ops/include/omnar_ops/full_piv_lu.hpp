// Full-pivot LU: P·A·Q = L·U of a square float matrix with row and column pivoting, stopping
// as soon as the largest remaining entry is negligible next to the largest entry of A. The
// number of completed steps is the numerical rank; rank deficiency is a count, not an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops {

struct FullPivLuDecomposition {
    // Row-major n·n packed factors of the permuted matrix: L's multipliers below the diagonal
    // in the first `rank` columns, U on and above it in the first `rank` rows; the trailing
    // block from `rank` on holds the unreduced remainder, every entry negligible.
    std::vector<float> lu;
    std::vector<std::size_t> row_perm;  // row i of P·A·Q is row row_perm[i] of A
    std::vector<std::size_t> col_perm;  // column j of P·A·Q is column col_perm[j] of A
    std::size_t rank = 0;
    std::size_t n = 0;
    std::int8_t sign = 1;  // det P · det Q: negated at every row swap and every column swap
};

namespace full_piv_lu::decompose {

// ShapeMismatch for a non-square view; StorageError "FullPivLU input contains a non-finite value".
omnar::Result<FullPivLuDecomposition> factor(const omnar::ArrayView& a);

}  // namespace full_piv_lu::decompose
}  // namespace omnar_ops
