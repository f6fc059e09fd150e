// Cholesky–Banachiewicz, row by row in place on the working copy: every entry costs one
// contiguous dot product of two row prefixes.
#include "omnar_ops/cholesky.hpp"

#include <algorithm>
#include <cmath>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::cholesky {

omnar::Result<std::pair<omnar::Array<2>, std::size_t>> cholesky_decompose(
    const omnar::ArrayView& view) {
    auto copy = TRY(square_working_copy(view, "Cholesky input contains a non-finite value"));
    const std::size_t n = copy.n;
    std::vector<float> a = std::move(copy.values);

    const std::span<float> all(a);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            const float d = a[i * n + j] -
                            Scalar<float>::dot_slice(all.subspan(i * n, j), all.subspan(j * n, j));
            if (j < i) {
                a[i * n + j] = d / a[j * n + j];
            } else if (d <= 0.0f) {
                return omnar::storage_error(base::cat(
                    "Cholesky pivot ", i, " is non-positive: matrix is not positive-definite"));
            } else {
                a[i * n + i] = std::sqrt(d);
            }
        }
        // Later rows never read the upper part, so clearing it here is safe.
        std::fill(all.begin() + i * n + i + 1, all.begin() + (i + 1) * n, 0.0f);
    }
    return std::pair{matrix_from_vec(n, n, std::move(a), "square factor storage"), n};
}

}  // namespace omnar_ops::cholesky
