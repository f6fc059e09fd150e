// Column-pivoted Householder QR on a row-major working copy.
//
// Column norms are recomputed from scratch at every step (no downdating), so a pivot choice
// never rests on a cancelled running norm. Each reflector is applied with row-wise axpys and
// accumulated into Q one row at a time (one dot product and one axpy per row).
#include "omnar_ops/col_piv_qr.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "base/expected.hpp"
#include "omnar_ops/reflector.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"
#include "reflector_gather.hpp"

namespace omnar_ops {

using S = Scalar<float>;

omnar::Array<2> ColPivQrDecomposition::q() const {
    return matrix_from_vec(m, m, q_values, "Q shape matches storage");
}

omnar::Array<2> ColPivQrDecomposition::r() const {
    return matrix_from_vec(m, n, r_values, "R shape matches storage");
}

namespace col_piv_qr::decompose {

namespace {

// Σ a[i][j]² over rows i = first..m−1 for each column j = first..n−1, in row order.
void column_squares(std::span<const float> a, std::size_t m, std::size_t n, std::size_t first,
                    std::vector<float>& sums) {
    sums.assign(n, 0.0f);
    for (std::size_t i = first; i < m; ++i)
        for (std::size_t j = first; j < n; ++j) sums[j] += a[i * n + j] * a[i * n + j];
}

}  // namespace

omnar::Result<ColPivQrDecomposition> factor(const omnar::ArrayView& view) {
    const auto [m, n] = view.shape();
    std::vector<float> a = working_copy(view);
    TRY(require_finite(a, "ColPivQR input contains a non-finite value"));
    const int exponent = scaling::scale_into_range(a, scaling::squares_range(m, n));

    std::vector<float> q(m * m, 0.0f);
    for (std::size_t i = 0; i < m; ++i) q[i * m + i] = 1.0f;
    std::vector<std::size_t> perm(n);
    std::iota(perm.begin(), perm.end(), std::size_t{0});
    if (n == 0) return ColPivQrDecomposition{std::move(q), std::move(a), std::move(perm), 0, m, n};

    std::vector<float> squares;
    column_squares(a, m, n, 0, squares);
    float largest = 0.0f;
    for (const float s : squares) largest = std::max(largest, std::sqrt(s));
    // A remaining column counts as zero below rounding level: max(m, n)·eps times the largest
    // column norm, the rule of numpy.linalg.matrix_rank with the largest column norm standing in
    // for the largest singular value (it lies within a factor √n of it).
    const float tol =
        static_cast<float>(std::max(m, n)) * std::numeric_limits<float>::epsilon() * largest;

    std::vector<float> scratch;
    scratch.reserve(n);
    GatherBuffer column;
    const std::size_t steps = std::min(m, n);
    std::size_t rank = steps;
    for (std::size_t k = 0; k < steps; ++k) {
        column_squares(a, m, n, k, squares);
        std::size_t c = k;
        for (std::size_t j = k + 1; j < n; ++j)
            if (squares[j] > squares[c]) c = j;  // ties keep the lower index
        if (tol >= std::sqrt(squares[c])) {      // a NaN norm does not stop
            rank = k;
            break;
        }
        if (c != k) {
            for (std::size_t i = 0; i < m; ++i) std::swap(a[i * n + k], a[i * n + c]);
            std::swap(perm[k], perm[c]);
        }
        auto h = householder::reflector(column.gather(a, k * n + k, n, m - k));
        if (!h) continue;  // an exactly zero column part: the step still counts
        const Reflector& r = h->reflector;
        // Column k is reflected with the rest: the diagonal keeps the computed value and the
        // residue below it is cleared at the end.
        householder::apply_left(r, a, n, k, k, n, scratch);
        for (std::size_t i = 0; i < m; ++i) {
            const auto qi = std::span<float>(q).subspan(i * m + k, m - k);
            const float d = S::dot_slice(qi, r.v);
            S::axpy_slice(-(d * r.beta), r.v, qi);
        }
    }

    for (std::size_t i = 1; i < m; ++i) std::fill_n(a.begin() + i * n, std::min(i, n), 0.0f);
    scaling::scale(a, -exponent);
    return ColPivQrDecomposition{std::move(q), std::move(a), std::move(perm), rank, m, n};
}

}  // namespace col_piv_qr::decompose
}  // namespace omnar_ops
