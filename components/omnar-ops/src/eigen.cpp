// Classical Jacobi on a row-major copy that every rotation keeps symmetric.
//
// Each step rotates on the largest off-diagonal entry, the first in row-major order among
// equals. Rather than searching the whole upper triangle every step, the search keeps the
// largest entry of each row's upper part: a rotation on (p, q) rewrites rows p and q and the
// entries (l, p), (l, q) of the rows above, so only those are looked at again, and a row is
// searched afresh only when its largest entry was one that changed. The pivot chosen is the
// same as a full search would choose.
#include "omnar_ops/eigen.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "eigen_order.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::eigen {

namespace {

constexpr float off_diagonal_tolerance = 1e-12f;
constexpr float symmetry_tolerance = 1e-12f;

// 32·n², saturating instead of overflowing, and at least 1.
std::size_t step_limit(std::size_t n) {
    std::size_t limit = 0;
    if (__builtin_mul_overflow(n, n, &limit) || __builtin_mul_overflow(limit, std::size_t{32}, &limit))
        return std::numeric_limits<std::size_t>::max();
    return limit == 0 ? 1 : limit;
}

// The largest |a[i][j]|, j > i, of every row i of the upper triangle, with the first column
// that attains it. Only entries greater than zero count (a NaN never does), as in a full
// search that starts from zero and takes an entry only when it is strictly larger.
class RowMaxima {
public:
    RowMaxima(std::span<const float> a, std::size_t n) : a_(a), n_(n), value_(n, 0.0f), col_(n, n) {
        for (std::size_t i = 0; i < n; ++i) rescan(i);
    }

    // The pivot (p, q) and its magnitude; magnitude 0 when no entry is non-zero.
    float largest(std::size_t& p, std::size_t& q) const {
        float best = 0.0f;
        for (std::size_t i = 0; i < n_; ++i)
            if (value_[i] > best) {
                best = value_[i];
                p = i;
                q = col_[i];
            }
        return best;
    }

    // After a rotation on (p, q), p < q.
    void rotated(std::size_t p, std::size_t q) {
        rescan(p);
        rescan(q);
        for (std::size_t l = 0; l < q; ++l) {
            if (l == p) continue;
            if (col_[l] == p || col_[l] == q) {
                rescan(l);
                continue;
            }
            if (l < p) offer(l, p);
            offer(l, q);
        }
    }

private:
    void rescan(std::size_t i) {
        value_[i] = 0.0f;
        col_[i] = n_;
        for (std::size_t j = i + 1; j < n_; ++j) offer(i, j);
    }

    // Column j of row i, if it beats the row's current largest or ties it further left.
    void offer(std::size_t i, std::size_t j) {
        const float x = std::abs(a_[i * n_ + j]);
        if (x > value_[i] || (x == value_[i] && x > 0.0f && j < col_[i])) {
            value_[i] = x;
            col_[i] = j;
        }
    }

    std::span<const float> a_;
    std::size_t n_;
    std::vector<float> value_;
    std::vector<std::size_t> col_;
};

}  // namespace

std::vector<float> copy_row_major(const omnar::ArrayView& view) { return working_copy(view); }

omnar::Result<void> validate_symmetric_input(std::span<const float> a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (is_non_finite(a[i * n + j]))
                return omnar::storage_error("symmetric eigensolver input contains a non-finite value");
            if (std::abs(a[i * n + j] - a[j * n + i]) > symmetry_tolerance)
                return omnar::storage_error("symmetric eigensolver input is not symmetric");
        }
    return {};
}

omnar::Result<SymmetricEigenDecomposition> symmetric_eigen_jacobi(const omnar::ArrayView& view) {
    auto order = require_square(view);
    if (!order) return std::unexpected(std::move(order.error()));
    const std::size_t n = *order;
    std::vector<float> a = copy_row_major(view);
    if (auto valid = validate_symmetric_input(a, n); !valid) return std::unexpected(std::move(valid.error()));
    const int exponent = scaling::scale_into_range(a, scaling::squares_range(n, n));

    std::vector<float> v(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) v[i * n + i] = 1.0f;
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return a[i * n + j]; };

    const std::size_t limit = step_limit(n);
    RowMaxima maxima(a, n);
    for (std::size_t steps = 0;;) {
        std::size_t p = 0, q = 0;
        if (maxima.largest(p, q) <= off_diagonal_tolerance) break;

        const float apq = at(p, q);
        if (apq != 0.0f) {
            const float app = at(p, p), aqq = at(q, q);
            const float theta = 0.5f * atan2f(apq + apq, aqq - app);
            const float c = cosf(theta), s = sinf(theta);
            for (std::size_t l = 0; l < n; ++l) {
                if (l == p || l == q) continue;
                const float alp = at(l, p), alq = at(l, q);
                at(l, p) = at(p, l) = c * alp - s * alq;
                at(l, q) = at(q, l) = alq * c + alp * s;
            }
            const float t = apq * (c * s + c * s);
            at(p, p) = aqq * (s * s) + (app * (c * c) - t);
            at(q, q) = (c * c) * aqq + ((s * s) * app + t);
            at(p, q) = at(q, p) = 0.0f;
            for (std::size_t l = 0; l < n; ++l) {
                const float vlp = v[l * n + p], vlq = v[l * n + q];
                v[l * n + p] = c * vlp - s * vlq;
                v[l * n + q] = vlq * c + vlp * s;
            }
            maxima.rotated(p, q);
        }
        if (++steps >= limit) break;
    }

    // A comparison with a NaN is false both ways: the pair counts as equal.
    const auto idx = stable_index_order(n, [&](std::size_t x, std::size_t y) { return at(x, x) < at(y, y); });
    std::vector<float> values(n), vectors(n * n);
    for (std::size_t k = 0; k < n; ++k) {
        values[k] = std::ldexp(at(idx[k], idx[k]), -exponent);
        for (std::size_t l = 0; l < n; ++l) vectors[l * n + k] = v[l * n + idx[k]];
    }
    return SymmetricEigenDecomposition{std::move(values),
                                       matrix_from_vec(n, n, std::move(vectors), "eigenvector shape matches storage")};
}

}  // namespace omnar_ops::eigen
