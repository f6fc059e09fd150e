// Classical Jacobi on a row-major copy whose upper triangle every rotation keeps current.
//
// Each step rotates on the largest off-diagonal entry, the first in row-major order among
// equals, until that entry is negligible beside its two diagonal entries: below float32
// rounding of their geometric mean, so the test means the same at every scale (an absolute
// bound would stop before any rotation on a tiny matrix and never stop on an ordinary one).
//
// Rather than searching the whole upper triangle every step, the search keeps the largest
// entry of each row's upper part: a rotation on (p, q) rewrites rows p and q and the entries
// (l, p), (l, q) of the rows above, so only those are looked at again, and a row is searched
// afresh only when its largest entry was one that changed. The pivot chosen is the same as a
// full search would choose.
//
// The matrix is symmetric, so only its upper triangle is kept: a rotation updates rows p and q
// where they lie in it, their parts left of the diagonal down columns p and q, and the lower
// triangle goes stale and is never read. That
// halves both the entries a rotation must reach down a column and the memory the steps keep
// touching. The eigenvectors rotate as rows of Vᵀ, and the maxima are offered the new rows p
// and q from the same buffers. The row loops run in vector lanes (lanewise.hpp), one element per
// lane with the scalar operations in the scalar order, so the bits are those of an
// element-by-element loop.
#include "omnar_ops/eigen.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/expected.hpp"
#include "eigen_order.hpp"
#include "lanewise.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::eigen {

namespace {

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

// The working matrix, its upper triangle kept current, with rows `pitch` floats apart. A
// rotation walks down two columns; with a power-of-two row length those entries all fall into a few cache sets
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
    float* row(std::size_t i) { return &a_[i * pitch_]; }
    const float* row(std::size_t i) const { return &a_[i * pitch_]; }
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

// Rows p and q of the matrix as a rotation leaves them, for the maxima to read along memory.
struct PivotRows {
    std::vector<float> p, q;
    explicit PivotRows(std::size_t n) : p(n), q(n) {}
};

// |x| as an integer that orders as |x| does, with a NaN as 0, like a zero: the bits of a
// non-negative float rise with its value. The searches compare these keys, so their loops hold
// only integer operations, which the compiler vectorises freely; on the floats it would have to
// keep every comparison behind a branch.
[[gnu::always_inline]] inline std::uint32_t magnitude_key(float x) {
    constexpr std::uint32_t infinity_bits = 0x7f80'0000u;
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x) & 0x7fff'ffffu;
    return bits & detail::mask_of(bits <= infinity_bits);
}

// The largest key of x[0..count) and the first index holding it; {0, count} when every key is
// 0. `key` maps an element to its key.
template <class T, class Key>
[[gnu::always_inline]] inline std::pair<std::uint32_t, std::size_t> first_largest(
    const T* x, std::size_t count, Key key) {
    std::uint32_t best = 0;
    for (std::size_t j = 0; j < count; ++j) best = std::max(best, key(x[j]));
    if (best == 0) return {0, count};
    // Whole blocks first, each tested in vector lanes, then the block that holds it.
    constexpr std::size_t block = 32;
    std::size_t j = 0;
    for (; j + block <= count; j += block) {
        std::uint32_t hit = 0;
        for (std::size_t t = 0; t < block; ++t) hit |= key(x[j + t]) == best;
        if (hit != 0) break;
    }
    while (key(x[j]) != best) ++j;
    return {best, j};
}

// Row l, for l < count, takes `column`, holding entry[l], if it beats its largest entry
// (value[l] as a key, in col[l]) or ties it further left. The pointers are parameters so that
// the compiler takes them as not overlapping.
[[gnu::always_inline]] inline void offer_entries(const float* __restrict entry,
                                                 std::uint32_t* __restrict value,
                                                 std::uint32_t* __restrict col,
                                                 std::uint32_t column, std::size_t count) {
    for (std::size_t l = 0; l < count; ++l) {
        const std::uint32_t x = magnitude_key(entry[l]);
        const bool better = x > value[l] || (x == value[l] && x > 0 && column < col[l]);
        value[l] = better ? x : value[l];
        col[l] = better ? column : col[l];
    }
}

// The largest |a[i][j]|, j > i, of every row i of the upper triangle, with the first column
// that attains it. Only entries greater than zero count (a NaN never does), as in a full
// search that starts from zero and takes an entry only when it is strictly larger. The
// largest entries are kept as their magnitude keys.
class RowMaxima {
public:
    explicit RowMaxima(const Workspace& a)
        : a_(a), n_(a.n()), value_(n_, 0), col_(n_, static_cast<std::uint32_t>(n_)) {
        stale_.reserve(n_);
        for (std::size_t i = 0; i < n_; ++i) rescan(i);
    }

    // The pivot (p, q) and its magnitude; magnitude 0 when no entry is non-zero.
    [[gnu::always_inline]] float largest(std::size_t& p, std::size_t& q) const {
        const auto [best, i] = first_largest(value_.data(), n_, [](std::uint32_t x) { return x; });
        if (best == 0) return 0.0f;
        p = i;
        q = col_[i];
        return std::bit_cast<float>(best);
    }

    // After a rotation on (p, q), p < q, that left the new rows p and q in `rows`: rows p and
    // q are searched afresh, and so is every row whose largest entry was in column p or q; the
    // others are offered their entries in those columns, read along rows p and q as their
    // mirrors.
    [[gnu::always_inline]] void rotated(std::size_t p, std::size_t q, const PivotRows& rows) {
        rescan(p);
        rescan(q);
        find_stale(p, q);
        offer_column(rows.p.data(), p, 0, p);
        offer_column(rows.q.data(), q, 0, p);
        offer_column(rows.q.data(), q, p + 1, q);
        for (const std::size_t l : stale_) rescan(l);
    }

private:
    [[gnu::always_inline]] void rescan(std::size_t i) {
        const auto [best, j] =
            first_largest(a_.row(i) + i + 1, n_ - i - 1, [](float x) { return magnitude_key(x); });
        value_[i] = best;
        col_[i] = static_cast<std::uint32_t>(i + 1 + j);
    }

    // The rows l < q, l != p, whose largest entry was in column p or q, into `stale_`. Blocks
    // without one are passed over in vector lanes; such rows are rare.
    [[gnu::always_inline]] void find_stale(std::size_t p, std::size_t q) {
        stale_.clear();
        const auto cp = static_cast<std::uint32_t>(p), cq = static_cast<std::uint32_t>(q);
        constexpr std::size_t block = 32;
        for (std::size_t start = 0; start < q; start += block) {
            const std::size_t end = std::min(start + block, q);
            std::uint32_t hit = 0;
            for (std::size_t l = start; l < end; ++l) hit |= (col_[l] == cp) | (col_[l] == cq);
            if (hit == 0) continue;
            for (std::size_t l = start; l < end; ++l)
                if (l != p && (col_[l] == cp || col_[l] == cq)) stale_.push_back(l);
        }
    }

    // Rows l in [begin, end) take column j, holding entry[l], if it beats the row's current
    // largest or ties it further left. A stale row takes it too, harmlessly: it is searched
    // afresh afterwards.
    [[gnu::always_inline]] void offer_column(const float* entry, std::size_t j, std::size_t begin,
                                             std::size_t end) {
        offer_entries(entry + begin, value_.data() + begin, col_.data() + begin,
                      static_cast<std::uint32_t>(j), end - begin);
    }

    const Workspace& a_;
    std::size_t n_;
    std::vector<std::uint32_t> value_;
    std::vector<std::uint32_t> col_;
    std::vector<std::size_t> stale_;
};

}  // namespace

std::vector<float> copy_row_major(const omnar::ArrayView& view) { return working_copy(view); }

omnar::Result<void> validate_symmetric_input(std::span<const float> a, std::size_t n) {
    float largest = 0.0f;
    for (const float x : a)
        if (!is_non_finite(x)) largest = std::max(largest, std::abs(x));
    const float allowed = symmetry_tolerance * largest;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (is_non_finite(a[i * n + j]))
                return omnar::storage_error(
                    "symmetric eigensolver input contains a non-finite value");
            if (std::abs(a[i * n + j] - a[j * n + i]) > allowed)
                return omnar::storage_error("symmetric eigensolver input is not symmetric");
        }
    return {};
}

namespace {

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

// vp[l] ← c·vp[l] − s·vq[l] and vq[l] ← c·vq[l] + s·vp[l] for l < count, as corrections with
// tau = tan(θ/2).
[[gnu::always_inline]] inline void rotate_vectors(float* __restrict vp, float* __restrict vq,
                                                  float s, float tau, std::size_t count) {
    for (std::size_t l = 0; l < count; ++l) {
        const float vlp = vp[l], vlq = vq[l];
        vp[l] = vlp - s * (vlq + tau * vlp);
        vq[l] = vlq + s * (vlp - tau * vlq);
    }
}

// The rotations of Vᵀ (the eigenvectors are accumulated as rows, so that they rotate along
// memory), which no step reads: kept and applied in batches, a block of columns at a time
// through every rotation of the batch, so that the block stays in cache while a batch of
// rotations passes over it instead of two whole rows travelling in from memory at every step.
// Each element still takes the rotations in their order.
class EigenvectorRotations {
public:
    EigenvectorRotations(std::span<float> vt, std::size_t n) : vt_(vt), n_(n) {
        pending_.reserve(batch);
    }

    [[gnu::always_inline]] void record(std::size_t p, std::size_t q, float s, float c) {
        // The rotation as corrections with tau = tan(θ/2) (c = 1 − s·tau): a small angle whose
        // cosine rounds to 1 would otherwise lengthen both vectors by s², a bias that the
        // thousands of late, small rotations add up into a visible loss of orthogonality.
        pending_.push_back({p, q, s, s / (1.0f + c)});
        if (pending_.size() == batch) flush();
    }

    [[gnu::always_inline]] void flush() {
        for (std::size_t first = 0; first < n_; first += columns_per_block) {
            const std::size_t count = std::min(columns_per_block, n_ - first);
            for (const Rotation& r : pending_)
                rotate_vectors(&vt_[r.p * n_ + first], &vt_[r.q * n_ + first], r.s, r.tau, count);
        }
        pending_.clear();
    }

private:
    struct Rotation {
        std::size_t p, q;
        float s, tau;
    };
    // A block of 64 columns of every row is 256 bytes a row: 256 KiB at n = 1024.
    static constexpr std::size_t batch = 1024;
    static constexpr std::size_t columns_per_block = 64;

    std::span<float> vt_;
    std::size_t n_;
    std::vector<Rotation> pending_;
};

// Rows p and q from column q on, where both lie along memory: the new entries go into the
// rows and into rp and rq.
[[gnu::always_inline]] inline void rotate_rows(float* __restrict ap, float* __restrict aq,
                                               float* __restrict rp, float* __restrict rq,
                                               float c, float s, std::size_t count) {
    for (std::size_t l = 0; l < count; ++l) {
        const float alp = ap[l], alq = aq[l];
        rp[l] = ap[l] = c * alp - s * alq;
        rq[l] = aq[l] = alq * c + alp * s;
    }
}

// One rotation that zeroes a[p][q] exactly, passed on to the eigenvectors. Leaves the new rows
// p and q in `rows`.
[[gnu::always_inline]] inline void rotate(Workspace& a, EigenvectorRotations& eigenvectors,
                                          std::size_t p, std::size_t q, PivotRows& rows) {
    const std::size_t n = a.n();
    const float apq = a.at(p, q), app = a.at(p, p), aqq = a.at(q, q);
    // atan2 of the entries themselves, not of their squares: the angle is right at every scale.
    const float theta = 0.5f * atan2f(apq + apq, aqq - app);
    const float c = cosf(theta), s = sinf(theta);
    // Rows p and q, l < q partly down columns p and q of the upper triangle, entry by entry;
    // the entries (p, p), (p, q), (q, p) and (q, q) take junk here and are set below. Each
    // new entry goes into the matrix and into `rows`.
    float* __restrict rp = rows.p.data();
    float* __restrict rq = rows.q.data();
    const auto turn = [&](std::size_t l, float& alp, float& alq) {
        const float old_p = alp, old_q = alq;
        rp[l] = alp = c * old_p - s * old_q;
        rq[l] = alq = old_q * c + old_p * s;
    };
    for (std::size_t l = 0; l < p; ++l) turn(l, a.at(l, p), a.at(l, q));
    for (std::size_t l = p; l < q; ++l) turn(l, a.at(p, l), a.at(l, q));
    rotate_rows(a.row(p) + q, a.row(q) + q, rp + q, rq + q, c, s, n - q);
    // The diagonal moves by s²·(a[q][q] − a[p][p]) − 2cs·a[p][q], which is c²·a[p][p] + s²·a[q][q]
    // − 2cs·a[p][q] with c² = 1 − s²: no c² appears, since a small angle's cosine rounds to 1
    // and c² + s² > 1 would push both entries up by s² of themselves at every step.
    const float t = apq * (c * s + c * s);
    const float shift = (s * s) * (aqq - app) - t;
    rp[p] = a.at(p, p) = app + shift;
    rq[q] = a.at(q, q) = aqq - shift;
    rp[q] = rq[p] = a.at(p, q) = 0.0f;
    eigenvectors.record(p, q, s, c);
}

}  // namespace

omnar::Result<SymmetricEigenDecomposition> symmetric_eigen_jacobi(const omnar::ArrayView& view) {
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
    PivotRows rows(n);
    EigenvectorRotations eigenvectors(vt, n);
    std::size_t rotations = 0;
    detail::lanewise([&] {
        while (rotations < limit) {
            std::size_t p = 0, q = 0;
            const float pivot = maxima.largest(p, q);
            if (pivot == 0.0f || negligible(pivot, at(p, p), at(q, q))) break;
            rotate(a, eigenvectors, p, q, rows);
            maxima.rotated(p, q, rows);
            ++rotations;
        }
        eigenvectors.flush();
    });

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

}  // namespace omnar_ops::eigen
