// Cholesky, column by column in place on the working copy: every entry costs one contiguous dot
// product of two row prefixes, and the entries under a pivot are independent of one another.
// The factorization is shared with the GPU decompositions' Cholesky panels, which choose the
// in-order arithmetic and also solve the rows under their diagonal block.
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
    return detail::with_arithmetic(arithmetic, [&]<Arithmetic A>()
                                                   -> std::expected<void, NonPositivePivot> {
        // Entry (i, j) less the inner product of the two row prefixes before column j.
        const auto reduced = [&](std::size_t i, std::size_t j) {
            return a[i * cols + j] - detail::dot<A>(row(i).first(j), row(j).first(j));
        };
        for (std::size_t j = 0; j < cols; ++j) {
            const float d = reduced(j, j);
            if (d <= 0.0f) return std::unexpected(NonPositivePivot{j, d});  // a NaN goes on
            a[j * cols + j] = std::sqrt(d);
            // The rows under the pivot are independent of one another.
            for (std::size_t i = j + 1; i < rows; ++i)
                a[i * cols + j] = reduced(i, j) / a[j * cols + j];
            // Nothing reads the upper part again, so clearing it here is safe.
            std::fill(row(j).begin() + j + 1, row(j).end(), 0.0f);
        }
        return {};
    });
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
