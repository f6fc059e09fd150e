// Cholesky–Banachiewicz, row by row in place on the working copy: every entry costs one
// contiguous dot product of two row prefixes. The factorization is shared with the GPU
// decompositions' Cholesky panels, which choose the in-order arithmetic and also solve the rows
// under their diagonal block.
#include "omnar_ops/cholesky.hpp"

#include <algorithm>
#include <cmath>

#include "arithmetic_steps.hpp"
#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::cholesky {

std::expected<void, NonPositivePivot> factor_lower_in_place(std::span<float> a, std::size_t rows,
                                                            std::size_t cols,
                                                            Arithmetic arithmetic) {
    base::fatal_unless(cols <= rows && a.size() == rows * cols,
                       "invariant: Cholesky block holds rows·cols values, rows >= cols");
    const auto row = [&](std::size_t i) { return a.subspan(i * cols, cols); };
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t j = 0; j <= i && j < cols; ++j) {
            const float d = a[i * cols + j] -
                            detail::dot(arithmetic, row(i).first(j), row(j).first(j));
            if (j < i) {
                a[i * cols + j] = d / a[j * cols + j];
            } else if (d <= 0.0f) {  // a NaN goes on
                return std::unexpected(NonPositivePivot{i, d});
            } else {
                a[i * cols + i] = std::sqrt(d);
            }
        }
        // Later rows never read the upper part, so clearing it here is safe.
        if (i < cols) std::fill(row(i).begin() + i + 1, row(i).end(), 0.0f);
    }
    return {};
}

omnar::Result<std::pair<omnar::Array<2>, std::size_t>> cholesky_decompose(
    const omnar::ArrayView& view) {
    auto copy = TRY(square_working_copy(view, "Cholesky input contains a non-finite value"));
    const std::size_t n = copy.n;
    std::vector<float> a = std::move(copy.values);

    if (const auto done = factor_lower_in_place(a, n, n, Arithmetic::simd_kernels); !done) {
        return omnar::storage_error(base::cat("Cholesky pivot ", done.error().index,
                                              " is non-positive: matrix is not positive-definite"));
    }
    return std::pair{matrix_from_vec(n, n, std::move(a), "square factor storage"), n};
}

}  // namespace omnar_ops::cholesky
