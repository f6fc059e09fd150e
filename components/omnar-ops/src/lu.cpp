// LU with partial pivoting, right-looking and row-oriented: every elimination step is one
// contiguous axpy over a row tail and every substitution step one contiguous dot product over
// a row part, both through Scalar so the widest SIMD kernel serves them.
#include "omnar_ops/lu.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops {

using S = Scalar<float>;

namespace lu {

omnar::Result<LuDecomposition> lu_decompose(const omnar::ArrayView& view) {
    auto copy = TRY(square_working_copy(view, "LU input contains a non-finite value"));
    const std::size_t n = copy.n;
    std::vector<float> a = std::move(copy.values);

    std::vector<std::size_t> perm(n);
    for (std::size_t i = 0; i < n; ++i) perm[i] = i;
    std::int8_t sign = 1;
    const auto row = [&](std::size_t i) { return std::span<float>(a).subspan(i * n, n); };

    for (std::size_t k = 0; k < n; ++k) {
        // The first of equal magnitudes wins; a NaN (only overflow can make one) never replaces the
        // best.
        float best = std::abs(a[k * n + k]);
        std::size_t p = k;
        for (std::size_t i = k + 1; i < n; ++i) {
            if (std::abs(a[i * n + k]) > best) {
                best = std::abs(a[i * n + k]);
                p = i;
            }
        }
        if (best == 0.0f)
            return omnar::storage_error(
                base::cat("LU pivot column ", k, " is exactly zero: matrix is singular"));
        if (p != k) {
            // Whole rows, so the multipliers already stored move with their rows.
            std::swap_ranges(row(k).begin(), row(k).end(), row(p).begin());
            std::swap(perm[k], perm[p]);
            sign = static_cast<std::int8_t>(-sign);
        }
        const float pivot = a[k * n + k];
        const auto pivot_tail = row(k).subspan(k + 1);
        for (std::size_t i = k + 1; i < n; ++i) {
            const float l = a[i * n + k] / pivot;
            a[i * n + k] = l;
            S::axpy_slice(-l, pivot_tail, row(i).subspan(k + 1));
        }
    }
    return LuDecomposition{matrix_from_vec(n, n, std::move(a), "square factor storage"),
                           std::move(perm), sign};
}

omnar::Result<omnar::Array<2>> inv(const omnar::ArrayView& a) {
    auto decomposition = TRY(lu_decompose(a));
    return decomposition.inv();
}

}  // namespace lu

void LuDecomposition::solve_in_place(std::span<float> b) const {
    const std::size_t n = perm.size();
    base::fatal_unless(b.size() >= n, "LU solve: right-hand side shorter than the matrix order");
    const std::span<const float> packed = lu.storage();
    for (std::size_t i = 1; i < n; ++i) b[i] -= S::dot_slice(packed.subspan(i * n, i), b.first(i));
    for (std::size_t i = n; i-- > 0;) {
        const float tail =
            S::dot_slice(packed.subspan(i * n + i + 1, n - i - 1), b.subspan(i + 1, n - i - 1));
        b[i] = (b[i] - tail) / packed[i * n + i];
    }
}

omnar::Result<omnar::Array<2>> LuDecomposition::inv() const {
    const std::size_t n = perm.size();
    std::vector<float> result(n * n, 0.0f);
    std::vector<float> column(n);
    for (std::size_t c = 0; c < n; ++c) {
        for (std::size_t j = 0; j < n; ++j) column[j] = perm[j] == c ? 1.0f : 0.0f;
        solve_in_place(column);
        for (std::size_t j = 0; j < n; ++j) result[j * n + c] = column[j];
    }
    return omnar::Array<2>::from_vec({n, n}, std::move(result));
}

}  // namespace omnar_ops
