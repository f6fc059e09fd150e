// The bidiagonal reduction for the singular values alone, on a column-major copy.
//
// Every column is contiguous here, so the left update of the trailing columns is a strided
// matrix-vector product plus a row-batched axpy (each column of w taken as one "row"), and the
// right update of the trailing rows a transposed strided product plus a row-batched axpy.
// Reflectors take the form H = I − tau·v·vᵀ with v[0] = 1; U and V are never formed. A tail
// whose sum of squares is below the smallest normal float is left alone, as an exactly zero
// one is: 1 / (alpha − beta) would overflow for it.
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/fatal.hpp"
#include "omnar_ops/bidiagonal.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::bidiagonal {

using S = Scalar<float>;

namespace {

struct UnitReflector {
    float head;  // the new leading entry (the value that lands on the band)
    float tau;   // 0.0 when no reflection is needed
};

// Reflects (alpha, tail) onto (beta, 0, …): scales the tail in place into the reflector's
// entries after its unit head. The tail's sum of squares `s` is given.
UnitReflector unit_reflector(float alpha, double s, std::span<float> tail) {
    const double r = std::sqrt(double(alpha) * alpha + s);
    const float beta = static_cast<float>(alpha <= 0.0f ? r : -r);
    const float scale = 1.0f / (alpha - beta);
    for (float& x : tail) x = x * scale;
    return {beta, (beta - alpha) / beta};
}

// In double: summed in float, a column's m squares would be off by some √m ulps, and d and e
// with them (3·eps·s_max for a 3000 × 2 matrix).
double sum_of_squares(std::span<const float> x) {
    double s = 0.0;
    for (const float xi : x) s += double(xi) * xi;
    return s;
}

// The working matrix, column-major: (i, j) at w[i + j·m].
struct ColumnMajor {
    std::span<float> w;
    std::size_t m, n;
};

// Scratch for the reflectors and their products with the trailing block, sized once.
struct Workspace {
    Workspace(std::size_t m, std::size_t n)
        : left(m, 0.0f), right(n, 0.0f), pm(m, 0.0f), pn(n, 0.0f) {}
    std::vector<float> left, right, pm, pn;
};

// Left step k: column k, rows k..m−1, reflected onto d[k]; the trailing columns follow.
void reflect_column(const ColumnMajor& a, std::size_t k, float& dk, Workspace& work) {
    const std::size_t m = a.m, n = a.n;
    const std::size_t len = m - k;
    const auto column = a.w.subspan(k + k * m, len);
    float tau = 0.0f;
    if (len == 1) {
        dk = column[0];
    } else {
        float alpha = column[0];
        const double s = sum_of_squares(column.subspan(1));
        if (!(s < std::numeric_limits<float>::min())) {  // a NaN goes on
            const auto h = unit_reflector(alpha, s, column.subspan(1));
            tau = h.tau;
            column[0] = h.head;
            alpha = h.head;
        }
        dk = alpha;
    }
    work.left[0] = 1.0f;
    std::copy(column.begin() + 1, column.end(), work.left.begin() + 1);
    const std::size_t trailing = n - k - 1;
    if (tau != 0.0f && trailing > 0) {
        // pn[j] = leftᵀ·(column k + 1 + j), then those columns −= tau·left·pnᵀ.
        const auto block = a.w.subspan(k + (k + 1) * m);
        const auto x = std::span<const float>(work.left).first(len);
        const auto y = std::span<float>(work.pn).first(trailing);
        std::fill(y.begin(), y.end(), 0.0f);
        S::gemv_strided(block, x, y, trailing, len, m);
        for (float& p : y) p = -(p * tau);
        S::axpy_rows(y, x, block, m, trailing, len);
    }
}

// Right step k < n − 1: row k right of the diagonal reflected onto e[k]; the rows below follow.
void reflect_row(const ColumnMajor& a, std::size_t k, float& ek, Workspace& work) {
    const std::size_t m = a.m, n = a.n;
    base::fatal_unless(k + 1 < n, "invariant: bidiagonal right step lies left of the last column");
    const std::size_t rlen = n - k - 1;
    const auto r = std::span<float>(work.right).first(rlen);
    for (std::size_t j = 0; j < rlen; ++j) r[j] = a.w[k + (k + 1 + j) * m];
    const float alpha = r[0];
    const double s = rlen == 1 ? 0.0 : sum_of_squares(r.subspan(1));
    float tau = 0.0f;
    if (rlen == 1 || s < std::numeric_limits<float>::min()) {
        ek = alpha;
    } else {
        const auto h = unit_reflector(alpha, s, r.subspan(1));
        ek = h.head;
        tau = h.tau;
    }
    r[0] = 1.0f;  // the row itself is not written back: later steps never read it
    const std::size_t below = m - k - 1;
    if (tau != 0.0f && below > 0) {
        // pm[i] = (row k + 1 + i)·right, then those rows −= tau·pm·rightᵀ.
        const auto block = a.w.subspan((k + 1) * (m + 1));
        const auto y = std::span<float>(work.pm).first(below);
        std::fill(y.begin(), y.end(), 0.0f);
        S::gemv_transpose_strided(block, r, y, rlen, below, m);
        const auto h = std::span<float>(work.pn).first(rlen);
        for (std::size_t j = 0; j < rlen; ++j) h[j] = -(r[j] * tau);
        S::axpy_rows(h, y, block, m, rlen, below);
    }
}

}  // namespace

omnar::Result<std::pair<std::vector<float>, std::vector<float>>> bidiagonal_diag_colmajor(
    const omnar::ArrayView& view) {
    const auto [m, n] = view.shape();
    if (m < n) return std::unexpected(omnar::OmnarError(omnar::ShapeMismatch{{m, n}, {n, n}}));
    const std::vector<float> rows = working_copy(view);
    std::vector<float> w(m * n, 0.0f);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) w[i + j * m] = rows[i * n + j];

    std::vector<float> d(n, 0.0f), e(n, 0.0f);
    Workspace work(m, n);
    const ColumnMajor a{w, m, n};
    for (std::size_t k = 0; k < n; ++k) {
        reflect_column(a, k, d[k], work);
        if (k + 1 < n) reflect_row(a, k, e[k], work);
    }
    return std::pair{std::move(d), std::move(e)};
}

}  // namespace omnar_ops::bidiagonal
