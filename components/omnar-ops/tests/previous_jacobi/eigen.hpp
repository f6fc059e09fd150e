// The symmetric Jacobi eigensolver as it was before its rotations ran along rows only: kept
// verbatim so that tests can check that the faster solver computes the same bits.
// Included by one test file only: its helpers are plain, not inline, functions.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "eigen_order.hpp"
#include "omnar_ops/eigen.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops_test::previous_eigen {

using namespace omnar_ops;
using omnar_ops::eigen::copy_row_major;
using omnar_ops::eigen::validate_symmetric_input;

inline namespace internal {

constexpr float eps = std::numeric_limits<float>::epsilon();
// A pivot at or below eps·sqrt(|a[p][p]|·|a[q][q]|) moves no eigenvalue by more than float32
// rounding of its neighbours; below the smallest normal number nothing is worth rotating.
constexpr float off_diagonal_tolerance = eps;
constexpr float off_diagonal_floor = std::numeric_limits<float>::min();
// Products formed in float32 (A·Aᵀ, C·D·Cᵀ, the squarings of an exponential) leave mirror
// entries a few roundings of the largest entry apart; a genuinely unsymmetric input differs by
// far more.
constexpr float symmetry_tolerance = 64.0f * eps;

// 32·n², saturating instead of overflowing, and at least 1.
std::size_t step_limit(std::size_t n) {
    std::size_t limit = 0;
    if (__builtin_mul_overflow(n, n, &limit) ||
        __builtin_mul_overflow(limit, std::size_t{32}, &limit))
        return std::numeric_limits<std::size_t>::max();
    return limit == 0 ? 1 : limit;
}

// The working matrix, both triangles, with rows `pitch` floats apart. A rotation walks down
// two columns; with a power-of-two row length those entries all fall into a few cache sets
// and evict each other, which nearly doubles the cost of a step at n = 256 or 512. A pitch
// that is an odd multiple of 16 floats (64 bytes) spreads a column over every set.
class Workspace {
public:
    Workspace(std::span<const float> dense, std::size_t n)
        : n_(n), pitch_(padded_pitch(n)), a_(n * pitch_, 0.0f) {
        for (std::size_t i = 0; i < n; ++i) std::copy_n(&dense[i * n], n, &a_[i * pitch_]);
    }

    std::size_t n() const { return n_; }
    float& at(std::size_t i, std::size_t j) { return a_[i * pitch_ + j]; }
    float at(std::size_t i, std::size_t j) const { return a_[i * pitch_ + j]; }
    std::span<float> storage() { return a_; }  // the padding holds zeros

private:
    static std::size_t padded_pitch(std::size_t n) {
        std::size_t lines = (n + 15) / 16;
        if (lines % 2 == 0) ++lines;
        return lines * 16;
    }

    std::size_t n_, pitch_;
    std::vector<float> a_;
};

// The largest |a[i][j]|, j > i, of every row i of the upper triangle, with the first column
// that attains it. Only entries greater than zero count (a NaN never does), as in a full
// search that starts from zero and takes an entry only when it is strictly larger.
class RowMaxima {
public:
    explicit RowMaxima(const Workspace& a) : a_(a), n_(a.n()), value_(n_, 0.0f), col_(n_, n_) {
        for (std::size_t i = 0; i < n_; ++i) rescan(i);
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
            // a[l][p] read as its mirror a[p][l]: along row p rather than down a column.
            if (l < p) offer(l, p, a_.at(p, l));
            offer(l, q, a_.at(q, l));
        }
    }

private:
    void rescan(std::size_t i) {
        value_[i] = 0.0f;
        col_[i] = n_;
        for (std::size_t j = i + 1; j < n_; ++j) offer(i, j, a_.at(i, j));
    }

    // Column j of row i, holding `entry`, if it beats the row's current largest or ties it
    // further left.
    void offer(std::size_t i, std::size_t j, float entry) {
        const float x = std::abs(entry);
        if (x > value_[i] || (x == value_[i] && x > 0.0f && j < col_[i])) {
            value_[i] = x;
            col_[i] = j;
        }
    }

    const Workspace& a_;
    std::size_t n_;
    std::vector<float> value_;
    std::vector<std::size_t> col_;
};

}  // namespace

inline namespace internal {

// Mirror entries that differ by rounding become their mean, the nearest symmetric matrix; an
// exactly symmetric input is left as it is.
void symmetrize(std::span<float> a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) {
            float& lower = a[i * n + j];
            float& upper = a[j * n + i];
            if (lower != upper) lower = upper = upper + 0.5f * (lower - upper);
        }
}

// True when the pivot is negligible beside its diagonal entries. The square roots are taken
// apart so that their product can neither overflow nor underflow.
bool negligible(float pivot, float app, float aqq) {
    const float bound =
        off_diagonal_tolerance * std::sqrt(std::abs(app)) * std::sqrt(std::abs(aqq));
    return pivot <= std::max(bound, off_diagonal_floor);
}

// One rotation of a (both triangles) that zeroes a[p][q] exactly, and of the rows p and q of
// Vᵀ (the eigenvectors are accumulated as rows, so that they rotate along memory).
void rotate(Workspace& a, std::span<float> vt, std::size_t p, std::size_t q) {
    const std::size_t n = a.n();
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return a.at(i, j); };
    const float apq = at(p, q), app = at(p, p), aqq = at(q, q);
    // atan2 of the entries themselves, not of their squares: the angle is right at every scale.
    const float theta = 0.5f * atan2f(apq + apq, aqq - app);
    const float c = cosf(theta), s = sinf(theta);
    for (std::size_t l = 0; l < n; ++l) {
        if (l == p || l == q) continue;
        const float alp = at(p, l), alq = at(q, l);  // the mirrors, read along rows p and q
        at(l, p) = at(p, l) = c * alp - s * alq;
        at(l, q) = at(q, l) = alq * c + alp * s;
    }
    // The diagonal moves by s²·(a[q][q] − a[p][p]) − 2cs·a[p][q], which is c²·a[p][p] + s²·a[q][q]
    // − 2cs·a[p][q] with c² = 1 − s²: no c² appears, since a small angle's cosine rounds to 1
    // and c² + s² > 1 would push both entries up by s² of themselves at every step.
    const float t = apq * (c * s + c * s);
    const float shift = (s * s) * (aqq - app) - t;
    at(p, p) = app + shift;
    at(q, q) = aqq - shift;
    at(p, q) = at(q, p) = 0.0f;
    // The eigenvectors take the rotation as corrections with tau = tan(θ/2) (c = 1 − s·tau): a
    // small angle whose cosine rounds to 1 would otherwise lengthen both vectors by s², a bias
    // that the thousands of late, small rotations add up into a visible loss of orthogonality.
    const float tau = s / (1.0f + c);
    float* const vp = &vt[p * n];
    float* const vq = &vt[q * n];
    for (std::size_t l = 0; l < n; ++l) {
        const float vlp = vp[l], vlq = vq[l];
        vp[l] = vlp - s * (vlq + tau * vlp);
        vq[l] = vlq + s * (vlp - tau * vlq);
    }
}

}  // namespace

inline omnar::Result<SymmetricEigenDecomposition> symmetric_eigen_jacobi(const omnar::ArrayView& view) {
    auto order = TRY(require_square(view));
    const std::size_t n = order;
    std::vector<float> dense = copy_row_major(view);
    TRY(validate_symmetric_input(dense, n));
    symmetrize(dense, n);
    Workspace a(dense, n);
    const int exponent = scaling::scale_into_range(a.storage(), scaling::squares_range(n, n));

    std::vector<float> vt(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) vt[i * n + i] = 1.0f;
    const auto at = [&](std::size_t i, std::size_t j) { return a.at(i, j); };

    const std::size_t limit = step_limit(n);
    RowMaxima maxima(a);
    std::size_t rotations = 0;
    while (rotations < limit) {
        std::size_t p = 0, q = 0;
        const float pivot = maxima.largest(p, q);
        if (pivot == 0.0f || negligible(pivot, at(p, p), at(q, q))) break;
        rotate(a, vt, p, q);
        maxima.rotated(p, q);
        ++rotations;
    }

    // A comparison with a NaN is false both ways: the pair counts as equal.
    const auto idx =
        stable_index_order(n, [&](std::size_t x, std::size_t y) { return at(x, x) < at(y, y); });
    std::vector<float> values(n), vectors(n * n);
    for (std::size_t k = 0; k < n; ++k) {
        values[k] = std::ldexp(at(idx[k], idx[k]), -exponent);
        for (std::size_t l = 0; l < n; ++l) vectors[l * n + k] = vt[idx[k] * n + l];
    }
    return SymmetricEigenDecomposition{
        std::move(values),
        matrix_from_vec(n, n, std::move(vectors), "eigenvector shape matches storage"), rotations};
}

}  // namespace omnar_ops_test::previous_eigen
