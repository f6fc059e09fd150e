// The SVD by implicit bidiagonal QR.
//
// The factors are kept transposed during the iteration (Uᵗ, Vᵗ) so that rotating two columns
// of U or V is rotating two contiguous rows. Of U only the n leading columns exist: the
// rotations never reach the others, and the result returns none of them. The diagonalisation
// is one routine for both entry points: with the transposed factors it rotates them, without
// (singular values only) it runs the very same arithmetic on d and e alone.
#include "omnar_ops/bidiagonal_qr.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"
#include "bidiagonal_qr_input.hpp"
#include "eigen_order.hpp"
#include "omnar_ops/bidiagonal.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops::svd {

namespace {

// validate_input checks a caller's tolerance; these entry points take none.
constexpr float no_tolerance = 0.0f;

// A step deflates one or two values in all but rare cases; 30 per value is ample, and no
// fewer than 4000 in all.
std::size_t max_qr_steps(std::size_t n) { return std::max<std::size_t>(4000, 30 * n); }

}  // namespace

omnar::Result<std::vector<float>> read_matrix(const omnar::ArrayView& view, bool transpose) {
    const auto [m, n] = view.shape();
    std::vector<float> out(m * n, 0.0f);
    const auto at = [&](std::size_t i, std::size_t j) -> float& {
        return transpose ? out[j * m + i] : out[i * n + j];
    };
    if (const auto values = view.contiguous_elements()) {
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = 0; j < n; ++j) at(i, j) = (*values)[i * n + j];
        return out;
    }
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            auto x = TRY(view.get(i, j));
            at(i, j) = *x;
        }
    return out;
}

omnar::Result<void> validate_input(const omnar::ArrayView& view, float tol) {
    const auto [m, n] = view.shape();
    if (m == 0 || n == 0)
        return std::unexpected(omnar::OmnarError(omnar::ShapeMismatch{
            {m, n}, {std::max<std::size_t>(m, 1), std::max<std::size_t>(n, 1)}}));
    if (is_non_finite(tol) || tol < 0.0f)
        return omnar::storage_error("SVD tolerance must be finite and non-negative");
    constexpr const char* non_finite = "SVD input contains a non-finite value";
    if (const auto values = view.contiguous_elements()) return require_finite(*values, non_finite);
    omnar::ElementIter it(view);
    while (const float* x = it.next())
        if (is_non_finite(*x)) return omnar::storage_error(non_finite);
    return {};
}

namespace bidiagonal_qr {

namespace {

// The band is iterated in double. Each step re-rounds the entries of the active block, and the
// largest singular values stay in that block until the end: in float those roundings add up
// (the error grows with n, to about 100·eps·s_max at n = 512), in double they stay far below
// float's rounding. The band has 2n entries, so this costs O(n) per step beside the O(n·(m + n))
// of rotating the float factors. Squares of squares of float-range values are normal doubles,
// so the shift needs no scaling; only a rotation of values that the iteration itself has driven
// far below float's range (a graded band's tiny singular values) is scaled.
struct Rotation {
    double c, s, r;
};

// Magnitudes whose squares, and sums of two of them, stay normal doubles.
constexpr double plain_min = 0x1p-500;
constexpr double plain_max = 0x1p500;

Rotation plain_rotation(double f, double g) {
    const double r = std::sqrt(f * f + g * g);
    return {f / r, g / r, r};
}

// The rotation taking (f, g) to (r, 0). Outside the plain range the pair is first brought to
// [1, 2) by a power of two, which is exact, so that its squares do not fade to zero.
Rotation givens(double f, double g) {
    if (g == 0.0) return {1.0, 0.0, f};
    const double big = std::max(std::abs(f), std::abs(g));
    if ((big >= plain_min && big <= plain_max) || !std::isfinite(big)) return plain_rotation(f, g);
    const int k = std::ilogb(big);
    Rotation scaled = plain_rotation(std::ldexp(f, -k), std::ldexp(g, -k));
    scaled.r = std::ldexp(scaled.r, k);
    return scaled;
}

// x ← c·x + s·y and y ← c·y − s·x, elementwise, for rows a and b of one transposed factor.
void rotate_row_pair(std::span<float> factor, std::size_t len, std::size_t a, std::size_t b,
                     const Rotation& g) {
    base::fatal_unless(a != b && (std::max(a, b) + 1) * len <= factor.size(),
                       "invariant: SVD rotation pairs two distinct rows of its factor");
    const float c = static_cast<float>(g.c), s = static_cast<float>(g.s);
    float* x = factor.data() + a * len;
    float* y = factor.data() + b * len;
    for (std::size_t j = 0; j < len; ++j) {
        const float xj = x[j], yj = y[j];
        x[j] = c * xj + s * yj;
        y[j] = c * yj - s * xj;
    }
}

// Transposed factors rotated along with d and e; empty spans when only the values matter.
struct TransposedFactors {
    std::span<float> ut;  // n × m: row j is column j of U (the leading columns only)
    std::size_t m = 0;
    std::span<float> vt;  // n × n
    std::size_t n = 0;
};

// d[k] = 0 inside the block k..q, k < q: rotations of row k against rows k + 1..q from the
// left move its coupling e[k] along the row and out, so the block splits below k.
void chase_zero_row(std::span<double> d, std::span<double> e, std::size_t k, std::size_t q,
                    const TransposedFactors& f) {
    double x = e[k];
    e[k] = 0.0;
    for (std::size_t j = k + 1; j <= q && x != 0.0; ++j) {
        const Rotation g = givens(d[j], x);
        d[j] = g.r;
        if (j < q) {
            x = -g.s * e[j];
            e[j] = g.c * e[j];
        }
        if (!f.ut.empty()) rotate_row_pair(f.ut, f.m, j, k, g);
    }
}

// d[q] = 0 at the bottom of the block p..q: rotations of column q against columns q − 1..p
// from the right move the coupling e[q − 1] up the column and out, so q splits off.
void chase_zero_column(std::span<double> d, std::span<double> e, std::size_t p, std::size_t q,
                       const TransposedFactors& f) {
    double x = e[q - 1];
    e[q - 1] = 0.0;
    for (std::size_t j = q; j-- > p && x != 0.0;) {
        const Rotation g = givens(d[j], x);
        d[j] = g.r;
        if (j > p) {
            x = -g.s * e[j - 1];
            e[j - 1] = g.c * e[j - 1];
        }
        if (!f.vt.empty()) rotate_row_pair(f.vt, f.n, j, q, g);
    }
}

// The largest magnitude in d and e (NaNs passed over).
double band_scale(std::span<const double> d, std::span<const double> e) {
    double scale = 0.0;
    for (const double x : d) scale = std::max(scale, std::abs(x));
    for (const double x : e) scale = std::max(scale, std::abs(x));
    return scale;
}

// The deflation test of `diagonalize`, for a coupling whose two diagonal neighbours' magnitudes
// sum to t.
struct Deflation {
    double floor;  // float's rounding at the band's scale, never below the smallest normal float

    // Below float's rounding of its neighbours: the values it still moves are those that float
    // cannot tell apart.
    bool negligible(double coupling, double t) const {
        constexpr double half_ulp = 0.5 * std::numeric_limits<float>::epsilon();
        return std::abs(coupling) <= half_ulp * t || std::abs(coupling) <= floor;
    }
};

// Moves q up past negligible couplings (setting them to zero) to the bottom of the lowest
// block that is not yet diagonal; 0 when none is left.
std::size_t unreduced_bottom(std::span<const double> d, std::span<double> e, std::size_t q,
                             const Deflation& deflation) {
    while (q >= 1) {
        const std::size_t i = q - 1;
        const double t = std::abs(d[i]) + std::abs(d[i + 1]);
        if (deflation.negligible(e[i], t)) {
            e[i] = 0.0;
            q = i;
        } else if (e[i] == 0.0) {
            q = i;
        } else {
            break;
        }
    }
    return q;
}

// The top p of the unreduced block ending at q: the coupling above it is negligible (and set
// to zero) or p = 0.
std::size_t unreduced_top(std::span<const double> d, std::span<double> e, std::size_t q,
                          const Deflation& deflation) {
    std::size_t p = q;
    while (p > 0) {
        const double t = std::abs(d[p]) + std::abs(d[p - 1]);
        if (deflation.negligible(e[p - 1], t)) {
            e[p - 1] = 0.0;
            break;
        }
        p -= 1;
    }
    return p;
}

// An exact zero on the block's diagonal makes the block singular in a way no shifted step
// moves (the coupling next to it never shrinks): the first such zero has its coupling rotated
// out instead, which splits the block there. False when the diagonal has no zero.
bool split_at_zero_diagonal(std::span<double> d, std::span<double> e, std::size_t p,
                            std::size_t q, const TransposedFactors& f) {
    for (std::size_t k = p; k <= q; ++k) {
        if (d[k] != 0.0) continue;
        if (k < q) {
            chase_zero_row(d, e, k, q, f);
        } else {
            chase_zero_column(d, e, p, q, f);
        }
        return true;
    }
    return false;
}

// One implicit Golub–Kahan step on the block p..q: a rotation from the right starts the bulge
// from the shifted first column of BᵀB, one from the left and one from the right chase it down
// the band, rotating the factors along.
void golub_kahan_step(std::span<double> d, std::span<double> e, std::size_t p, std::size_t q,
                      const TransposedFactors& f) {
    base::fatal_unless(p < q && q < d.size() && d.size() == e.size(),
                       "invariant: SVD QR step block lies inside the band");
    const bool with_vectors = !f.vt.empty();
    double fk = d[p] * d[p] - wilkinson_shift(d, e, p, q);
    double gk = d[p] * e[p];
    for (std::size_t k = p; k < q; ++k) {
        const Rotation right = givens(fk, gk);
        if (with_vectors) rotate_row_pair(f.vt, f.n, k, k + 1, right);
        if (k > p) e[k - 1] = right.r;
        fk = right.c * d[k] + right.s * e[k];
        e[k] = right.c * e[k] - right.s * d[k];
        gk = right.s * d[k + 1];
        d[k + 1] = right.c * d[k + 1];

        const Rotation left = givens(fk, gk);
        if (with_vectors) rotate_row_pair(f.ut, f.m, k, k + 1, left);
        d[k] = left.r;
        const double ek = e[k], dk1 = d[k + 1];
        e[k] = left.c * ek + left.s * dk1;
        d[k + 1] = left.c * dk1 - left.s * ek;
        if (k + 1 < q) {
            fk = e[k];
            gk = left.s * e[k + 1];
            e[k + 1] = left.c * e[k + 1];
        }
    }
}

// Drives the superdiagonal e of the n ≥ 2 bidiagonal (d, e) to zero.
//
// A coupling e[i] is negligible when float cannot tell it apart next to its two diagonal
// neighbours, or when it is within float's rounding (one ulp's worth) of the whole band's scale,
// or below the smallest normal float. The second test matters for a rank-deficient matrix: its
// near-zero singular values are rounding noise of the reduction, and next to neighbours of that
// same noise size the first test may take many steps to be met.
omnar::Result<void> diagonalize(std::span<double> d, std::span<double> e,
                                const TransposedFactors& f) {
    const std::size_t n = d.size();
    const Deflation deflation{
        std::max(band_scale(d, e) * std::numeric_limits<float>::epsilon(),
                 static_cast<double>(std::numeric_limits<float>::min()))};
    std::size_t steps = 0;  // shared by every block, never reset
    const std::size_t step_cap = max_qr_steps(n);
    for (std::size_t q = n - 1;;) {
        q = unreduced_bottom(d, e, q, deflation);
        if (q == 0) return {};
        const std::size_t p = unreduced_top(d, e, q, deflation);
        if (split_at_zero_diagonal(d, e, p, q, f)) continue;
        if (steps == step_cap) return omnar::storage_error("bidiagonal SVD QR failed to converge");
        golub_kahan_step(d, e, p, q, f);
        steps += 1;
    }
}

// The matrix is singular to working precision when its smallest singular value is at most
// eps times the largest: a perturbation of one rounding of its norm makes it singular. This
// refuses less than numpy.linalg.matrix_rank's max(m, n)·eps, whose wider margin would refuse
// ordinary large matrices (a 1024 × 1024 Gaussian one with condition 1e4). An infinite largest
// value (the result overflowed) says nothing about the rank.
bool rank_deficient(std::span<const float> s) {
    if (s.empty() || std::isinf(s.front())) return false;
    return s.back() <= std::numeric_limits<float>::epsilon() * s.front();
}

// Stable descending order; with two or more values a NaN among them has no place in it.
std::vector<std::size_t> descending_order(std::span<const float> d, const char* nan_text) {
    if (d.size() >= 2)
        for (const float x : d)
            if (std::isnan(x)) base::fatal(nan_text);
    return stable_index_order(d.size(), [&](std::size_t x, std::size_t y) { return d[x] > d[y]; });
}

// The diagonal of the float band (d, e) once diagonalised (signed, in band order), rounded to
// float; the transposed factors rotate along.
omnar::Result<std::vector<float>> diagonalized(std::span<const float> d, std::span<const float> e,
                                               const TransposedFactors& f) {
    std::vector<double> dd(d.begin(), d.end()), ee(e.begin(), e.end());
    if (dd.size() >= 2) TRY(diagonalize(dd, ee, f));
    return std::vector<float>(dd.begin(), dd.end());
}

}  // namespace

double wilkinson_shift(std::span<const double> d, std::span<const double> e, std::size_t p,
                       std::size_t q) {
    const double a = d[q - 1], b = d[q], c = e[q - 1];
    const double above = q >= p + 2 ? e[q - 2] : 0.0;  // the coupling above is not in the block
    const double t11 = above * above + a * a;
    const double t22 = c * c + b * b;
    const double h = (t11 - t22) * 0.5;
    const double w = (a * c) * (a * c);
    const double l = std::sqrt(h * h + w) + std::abs(h);
    if (l == 0.0) return t22;
    return h < 0.0 ? t22 + w / l : t22 - w / l;
}

std::vector<float> transpose_square(std::span<const float> values, std::size_t p) {
    if (values.size() < p * p) [[unlikely]]
        base::fatal("square matrix lies inside its slice",
                    base::cat("order ", p, ", length ", values.size()));
    std::vector<float> t(p * p, 0.0f);
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < p; ++j) t[j * p + i] = values[i * p + j];
    return t;
}

omnar::Result<omnar::Array<2>> transpose_to_owned(const omnar::ArrayView& view) {
    auto t = TRY(read_matrix(view, true));
    return omnar::Array<2>::from_vec({view.shape()[1], view.shape()[0]}, std::move(t));
}

omnar::Result<SvdDecomposition> svd_tall(const omnar::ArrayView& view) {
    const auto [m, n] = view.shape();
    if (m < n) return std::unexpected(omnar::OmnarError(omnar::ShapeMismatch{{m, n}, {n, n}}));
    if (const auto scaled = scaling::scaled_copy(view, bidiagonal::working_range(m, n))) {
        auto result = svd_tall(scaled->matrix.view());
        if (result) scaling::scale(result->s, -scaled->exponent);
        return result;
    }
    // Only U's n leading columns are ever returned (the rotations mix no others in).
    auto factors = TRY(bidiagonal::reduce::reduce_with_leading_u(view, m, n, n));
    std::vector<float>& ut = factors.ut;
    std::vector<float> vt = transpose_square(factors.v, n);
    const auto& b = factors.b;
    std::vector<float> band_d(n), band_e(n, 0.0f);
    for (std::size_t j = 0; j < n; ++j) band_d[j] = b[j * n + j];
    for (std::size_t j = 0; j + 1 < n; ++j) band_e[j] = b[j * n + j + 1];
    std::vector<float> d = TRY(diagonalized(band_d, band_e, {ut, m, vt, n}));

    for (std::size_t i = 0; i < n; ++i)
        if (d[i] < 0.0f) {
            d[i] = -d[i];
            for (std::size_t j = 0; j < m; ++j) ut[i * m + j] = -ut[i * m + j];
        }
    const auto idx = descending_order(d, "singular values are finite");
    std::vector<float> s(n), u(m * n), v(n * n);
    for (std::size_t j = 0; j < n; ++j) {
        s[j] = d[idx[j]];
        for (std::size_t i = 0; i < m; ++i) u[i * n + j] = ut[idx[j] * m + i];
        for (std::size_t i = 0; i < n; ++i) v[i * n + j] = vt[idx[j] * n + i];
    }
    return SvdDecomposition{std::move(s),
                            matrix_from_vec(m, n, std::move(u), "U shape matches storage"),
                            matrix_from_vec(n, n, std::move(v), "V shape matches storage")};
}

omnar::Result<SvdDecomposition> svd_decompose(const omnar::ArrayView& view) {
    TRY(validate_input(view, no_tolerance));
    const auto [m, n] = view.shape();
    omnar::Result<SvdDecomposition> result = [&]() -> omnar::Result<SvdDecomposition> {
        if (m >= n) return svd_tall(view);
        // Aᵀ = U′·diag(s)·V′ᵀ gives A = V′·diag(s)·U′ᵀ: the factors swap roles.
        auto transposed = TRY(transpose_to_owned(view));
        auto tall = TRY(svd_tall(transposed.view()));
        return SvdDecomposition{std::move(tall.s), std::move(tall.v), std::move(tall.u)};
    }();
    if (!result) return result;
    if (rank_deficient(result->s)) return omnar::storage_error("SVD input is rank-deficient");
    return result;
}

omnar::Result<std::vector<float>> singular_values(const omnar::ArrayView& view) {
    TRY(validate_input(view, no_tolerance));
    const auto [m, n] = view.shape();
    if (const auto scaled = scaling::scaled_copy(view, bidiagonal::working_range(m, n))) {
        auto result = singular_values(scaled->matrix.view());
        if (result) scaling::scale(*result, -scaled->exponent);
        return result;
    }
    auto band = TRY([&]() -> omnar::Result<std::pair<std::vector<float>, std::vector<float>>> {
        if (m >= n) return bidiagonal::bidiagonal_diag_colmajor(view);
        auto transposed = TRY(transpose_to_owned(view));
        return bidiagonal::bidiagonal_diag_colmajor(transposed.view());
    }());
    std::vector<float> d = TRY(diagonalized(band.first, band.second, {}));
    for (float& x : d) x = std::abs(x);
    const auto idx = descending_order(d, "singular values are finite (not NaN)");
    std::vector<float> s(d.size());
    for (std::size_t j = 0; j < d.size(); ++j) s[j] = d[idx[j]];
    return s;
}

}  // namespace bidiagonal_qr
}  // namespace omnar_ops::svd
