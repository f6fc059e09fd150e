// CsrMatrix: the host compressed-sparse-row float matrix, the exchange format between dense
// host data and the GPU's sparse matrix.
//
// Invariants (established by both constructors): row_ptr has nrows + 1 entries, starts at 0,
// ends at nnz and never decreases; values and col_indices have the same length nnz; every
// column index is below ncols and column indices strictly increase within a row.
#pragma once

#include <cstdint>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops {

struct CsrMatrix {
    std::vector<float> values;
    std::vector<std::uint64_t> col_indices;
    std::vector<std::uint64_t> row_ptr;
    std::uint64_t nrows = 0;
    std::uint64_t ncols = 0;

    // Takes the three arrays over when they satisfy the invariants; otherwise StorageError
    // "invalid CSR: {rule}" naming the first broken rule.
    static omnar::Result<CsrMatrix> from_parts(std::vector<float> values,
                                               std::vector<std::uint64_t> col_indices,
                                               std::vector<std::uint64_t> row_ptr,
                                               std::uint64_t nrows, std::uint64_t ncols);

    // Every element that does not compare equal to 0.0 (NaN kept, -0.0 dropped), row by row.
    static CsrMatrix from_dense(const omnar::ArrayView& dense);

    // The row-major [nrows, ncols] matrix, zeros where nothing is stored.
    omnar::Array<2> to_dense() const;
};

}  // namespace omnar_ops
