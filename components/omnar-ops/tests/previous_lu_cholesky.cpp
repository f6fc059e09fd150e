// The previous LU and Cholesky (see previous_lu_cholesky.hpp), unchanged but for their names.
#include "previous_lu_cholesky.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops_previous {

using omnar_ops::matrix_from_vec;
using omnar_ops::square_working_copy;
using S = omnar_ops::Scalar<float>;

// Factors a square matrix in place with partial pivoting: the multipliers of L end up below the
// diagonal, its unit diagonal is implied, and U fills the rest. For [[2, 1], [4, 6]] the rows
// swap, l = 2 / 4 = 0.5 and 1 − 0.5·6 = −2, giving [[4, 6], [0.5, −2]], perm {1, 0} and sign −1.
omnar::Result<omnar_ops::LuDecomposition> lu_decompose(const omnar::ArrayView& view) {
    auto copy = TRY(square_working_copy(view, "LU input contains a non-finite value"));
    const std::size_t n = copy.n;
    std::vector<float> a = std::move(copy.values);

    std::vector<std::size_t> perm(n);
    for (std::size_t i = 0; i < n; ++i) perm[i] = i;
    std::int8_t sign = 1;
    const auto row = [&](std::size_t i) { return std::span<float>(a).subspan(i * n, n); };

    for (std::size_t k = 0; k < n; ++k) {
        float best = std::abs(a[k * n + k]);
        std::size_t p = k;
        for (std::size_t i = k + 1; i < n; ++i) {
            // The strict comparison keeps the topmost row on a tie, so equal magnitudes cause no
            // swap.
            if (std::abs(a[i * n + k]) > best) {
                best = std::abs(a[i * n + k]);
                p = i;
            }
        }
        if (best == 0.0f)
            return omnar::storage_error(
                base::cat("LU pivot column ", k, " is exactly zero: matrix is singular"));
        if (p != k) {
            // Whole rows move, including the multipliers stored left of column k, so L stays in
            // step with perm.
            std::swap_ranges(row(k).begin(), row(k).end(), row(p).begin());
            std::swap(perm[k], perm[p]);
            sign = static_cast<std::int8_t>(-sign);
        }
        const float pivot = a[k * n + k];
        const auto pivot_tail = row(k).subspan(k + 1);
        for (std::size_t i = k + 1; i < n; ++i) {
            const float l = a[i * n + k] / pivot;
            // The multiplier takes the place of the entry it eliminates; the update therefore
            // starts at column k + 1 and must not touch column k.
            a[i * n + k] = l;
            S::axpy_slice(-l, pivot_tail, row(i).subspan(k + 1));
        }
    }
    return omnar_ops::LuDecomposition{matrix_from_vec(n, n, std::move(a), "square factor storage"),
                                      std::move(perm), sign};
}

// Builds the lower factor row by row, reading only the lower triangle. [[4, 2], [2, 5]] gives 2,
// then 2 / 2 = 1, then √(5 − 1·1) = 2. An empty matrix skips the loop and succeeds.
omnar::Result<std::pair<omnar::Array<2>, std::size_t>> cholesky_decompose(
    const omnar::ArrayView& view) {
    auto copy = TRY(square_working_copy(view, "Cholesky input contains a non-finite value"));
    const std::size_t n = copy.n;
    std::vector<float> a = std::move(copy.values);

    const std::span<float> all(a);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            // Both slices stop before column j, so they hold only finished factor entries.
            const float d =
                a[i * n + j] - S::dot_slice(all.subspan(i * n, j), all.subspan(j * n, j));
            if (j < i) {
                a[i * n + j] = d / a[j * n + j];
            } else if (d <= 0.0f) {
                return omnar::storage_error(base::cat(
                    "Cholesky pivot ", i, " is non-positive: matrix is not positive-definite"));
            } else {
                a[i * n + i] = std::sqrt(d);
            }
        }
        // Clears the input values right of the diagonal, which later rows never read.
        std::fill(all.begin() + i * n + i + 1, all.begin() + (i + 1) * n, 0.0f);
    }
    return std::pair{matrix_from_vec(n, n, std::move(a), "square factor storage"), n};
}

}  // namespace omnar_ops_previous
