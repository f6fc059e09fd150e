// CsrMatrix: the invariant checks of from_parts in their reporting order, and the one-pass
// conversions to and from dense row-major matrices.
#include "omnar_ops/csr.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>

#include "base/fatal.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops {

namespace {

// The first broken invariant, or nullptr.
const char* broken_rule(const std::vector<float>& values,
                        const std::vector<std::uint64_t>& col_indices,
                        const std::vector<std::uint64_t>& row_ptr, std::uint64_t nrows,
                        std::uint64_t ncols) {
    // Tested first because front() and back() below need a non-empty vector: a length of nrows + 1
    // is at least 1, given that from_parts has already ruled out a wrap to 0.
    if (row_ptr.size() != nrows + 1) return "row_ptr length must be nrows + 1";
    if (col_indices.size() != values.size()) return "col_indices and values lengths differ";
    if (row_ptr.front() != 0 || row_ptr.back() != col_indices.size())
        return "row_ptr must start at 0 and end at nnz";
    // With the ends pinned to 0 and nnz, a non-decreasing row_ptr keeps every offset within [0,
    // nnz], so the iterators formed per row below stay inside col_indices.
    if (!std::is_sorted(row_ptr.begin(), row_ptr.end())) return "row_ptr must be non-decreasing";
    if (std::any_of(col_indices.begin(), col_indices.end(),
                    [&](std::uint64_t c) { return c >= ncols; }))
        return "column index out of range";
    for (std::uint64_t r = 0; r < nrows; ++r) {
        const auto row_begin = col_indices.begin() + static_cast<std::ptrdiff_t>(row_ptr[r]);
        const auto row_end = col_indices.begin() + static_cast<std::ptrdiff_t>(row_ptr[r + 1]);
        // greater_equal matches a neighbour pair whose left index is not smaller, so duplicates
        // fail as well as descents: columns 0, 2, 2 stop at the pair (2, 2). Rows with no entry or
        // one entry have no pair and pass.
        if (std::adjacent_find(row_begin, row_end, std::greater_equal<>()) != row_end)
            return "column indices in each row must be strictly increasing";
    }
    return nullptr;
}

}  // namespace

omnar::Result<CsrMatrix> CsrMatrix::from_parts(std::vector<float> values,
                                               std::vector<std::uint64_t> col_indices,
                                               std::vector<std::uint64_t> row_ptr,
                                               std::uint64_t nrows, std::uint64_t ncols) {
    // Only the overflow flag matters here; the sum itself is not used. Without this test nrows =
    // 2^64 − 1 would wrap to 0 in broken_rule, and an empty row_ptr would pass its length check.
    std::uint64_t entries = 0;
    if (__builtin_add_overflow(nrows, std::uint64_t{1}, &entries))
        return omnar::storage_error("invalid CSR: nrows + 1 overflows usize");
    if (const char* rule = broken_rule(values, col_indices, row_ptr, nrows, ncols))
        return omnar::storage_error(std::string("invalid CSR: ") + rule);
    return CsrMatrix{std::move(values), std::move(col_indices), std::move(row_ptr), nrows, ncols};
}

// Visits rows top to bottom and columns left to right, so the column indices come out strictly
// increasing in each row without sorting. The row [0, 5, 0] followed by [7, 0, 8] gives values 5,
// 7, 8, columns 1, 0, 2 and row_ptr 0, 1, 3.
CsrMatrix CsrMatrix::from_dense(const omnar::ArrayView& dense) {
    const auto [m, n] = dense.shape();
    CsrMatrix csr;
    csr.nrows = m;
    csr.ncols = n;
    csr.row_ptr.reserve(m + 1);
    csr.row_ptr.push_back(0);
    const auto keep = [&](float x, std::uint64_t c) {
        if (x != 0.0f) {  // true for NaN, false for both zeros
            csr.values.push_back(x);
            csr.col_indices.push_back(c);
        }
    };
    const auto data = dense.data();
    const auto& layout = dense.layout();
    const auto block = dense.contiguous_elements();
    for (std::size_t r = 0; r < m; ++r) {
        if (block) {
            for (std::size_t c = 0; c < n; ++c) keep((*block)[r * n + c], c);
        } else if (n != 0) {
            // Only the row's first element goes through physical_offset; the rest are reached by
            // adding the column stride. A matrix without columns skips this, since {r, 0} would
            // lie outside its shape.
            const std::array<std::size_t, 2> first{r, 0};
            const auto start =
                omnar::kernels::physical_offset(layout.shape, layout.strides, layout.offset, first);
            if (!start) base::fatal("row start is in bounds", omnar::debug_string(start.error()));
            // Unsigned stepping wraps for negative strides exactly as signed arithmetic would.
            std::uint64_t at = *start;
            for (std::size_t c = 0; c < n;
                 ++c, at += static_cast<std::uint64_t>(layout.strides[1])) {
                // Tested before each read, because stepping by the stride does no bounds check of
                // its own; a wrapped offset shows up as a huge value and fails here too.
                base::fatal_unless(at < data.size(), "row start is in bounds");
                keep(data[at], c);
            }
        }
        // Runs for every row, including those that kept nothing, whose start and end offsets are
        // then equal. This is what brings row_ptr to m + 1 entries.
        csr.row_ptr.push_back(csr.values.size());
    }
    return csr;
}

// Indexes straight from row_ptr and col_indices without testing them, so it depends on the
// invariants from_parts checks. Positions with no stored entry read as +0, so a −0 dropped by
// from_dense comes back as +0.
omnar::Array<2> CsrMatrix::to_dense() const {
    std::uint64_t size = 0;
    if (__builtin_mul_overflow(nrows, ncols, &size)) base::fatal("CSR dense shape is valid");
    std::vector<float> dense(size, 0.0f);
    // With ncols = 3 and row_ptr 0, 1, 3, row 1 covers k = 1 and 2; columns 0 and 2 land at
    // dense[3] and dense[5].
    for (std::uint64_t i = 0; i < nrows; ++i)
        for (std::uint64_t k = row_ptr[i]; k < row_ptr[i + 1]; ++k)
            dense[i * ncols + col_indices[k]] = values[k];
    return matrix_from_vec(nrows, ncols, std::move(dense), "CSR dense shape is valid");
}

}  // namespace omnar_ops
