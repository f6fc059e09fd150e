// Bunch–Kaufman with the classic pivot rule (α = (1 + √17)/8), eliminating from the top-left:
// the whole trailing square is updated, both triangles, so the working matrix stays symmetric
// up to rounding and every read may take either triangle.
#include "omnar_ops/bunch_kaufman.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops {

omnar::Array<2> BunchKaufmanDecomposition::l() const {
    return matrix_from_vec(n, n, l_values, "L shape matches storage");
}

omnar::Array<2> BunchKaufmanDecomposition::d() const {
    return matrix_from_vec(n, n, d_values, "D shape matches storage");
}

namespace bunch_kaufman::decompose {

namespace {
constexpr float ALPHA = 0.6403882f;  // (1 + √17)/8 rounded to float
// Relative to the largest magnitude: a few float roundings, so that a matrix symmetric up to
// rounding (a float product C·D·Cᵀ) passes. (1e-9 lay below one unit in the last place of the
// largest entries and refused such matrices.)
constexpr float SYMMETRY_TOLERANCE = 16.0f * std::numeric_limits<float>::epsilon();

// |a_kk|·σ >= α·λ², the test for a 1×1 pivot without interchange. While α·λ² is normal the
// products decide it exactly as written (an overflowing or underflowing |a_kk|·σ still compares
// right); otherwise it is the quotient form |a_kk| >= α·λ·(λ/σ), LAPACK's, which forms no square.
bool keeps_diagonal_pivot(float abs_akk, float lambda, float sigma) {
    const float alpha_lambda_sq = lambda * (ALPHA * lambda);
    if (std::isnormal(alpha_lambda_sq)) return abs_akk * sigma >= alpha_lambda_sq;
    return abs_akk >= ALPHA * lambda * (lambda / sigma);
}
}  // namespace

void symmetric_swap(std::vector<float>& a, std::vector<float>& l, std::vector<std::size_t>& perm,
                    std::size_t i, std::size_t j, std::size_t c, std::size_t n) {
    if (i == j) return;
    std::swap_ranges(a.begin() + i * n, a.begin() + (i + 1) * n, a.begin() + j * n);
    for (std::size_t r = 0; r < n; ++r) std::swap(a[r * n + i], a[r * n + j]);
    std::swap_ranges(l.begin() + i * n, l.begin() + i * n + c, l.begin() + j * n);
    std::swap(perm[i], perm[j]);
}

omnar::Result<void> eliminate_2x2(std::vector<float>& a, std::vector<float>& l,
                                  std::vector<float>& d, std::vector<bool>& is_2x2, std::size_t k,
                                  std::size_t n) {
    base::fatal_unless(k + 1 < n && a.size() == n * n && l.size() == n * n && d.size() == n * n,
                       "invariant: Bunch-Kaufman 2x2 pivot lies inside the n·n working matrices");
    const float b = a[k * n + k];
    const float c = a[k * n + k + 1];
    const float e = a[(k + 1) * n + k + 1];
    const float cc = c * c;
    const float det = b * e - cc;
    // The determinant's products are used as they are while they stay normal; a block whose
    // squares would overflow or underflow is inverted through the quotients b/c and e/c instead
    // (as LAPACK's sytf2 does), which never form c². The pivot rule never picks a singular block
    // in exact arithmetic; the zero tests catch rounding.
    const bool plain = c == 0.0f || (std::isnormal(cc) && (det == 0.0f || std::isnormal(det)));
    const float e_c = plain ? 0.0f : e / c, b_c = plain ? 0.0f : b / c;
    const float unit_det = plain ? 0.0f : e_c * b_c - 1.0f;  // det / c²
    if (plain ? det == 0.0f : unit_det == 0.0f)
        return omnar::storage_error("Bunch-Kaufman encountered a singular 2x2 pivot");
    d[k * n + k] = b;
    d[k * n + k + 1] = c;
    d[(k + 1) * n + k] = c;
    d[(k + 1) * n + k + 1] = e;
    is_2x2[k] = true;
    // Each row [t, u] below the block times the block's inverse.
    if (plain) {
        const float p = e / det, q = -c / det, s = b / det;
        for (std::size_t i = k + 2; i < n; ++i) {
            const float t = a[i * n + k], u = a[i * n + k + 1];
            l[i * n + k] = q * u + p * t;
            l[i * n + k + 1] = s * u + q * t;
        }
    } else {
        const float c_det = (1.0f / unit_det) / c;  // c / det
        for (std::size_t i = k + 2; i < n; ++i) {
            const float t = a[i * n + k], u = a[i * n + k + 1];
            l[i * n + k] = c_det * (e_c * t - u);
            l[i * n + k + 1] = c_det * (b_c * u - t);
        }
    }
    for (std::size_t i = k + 2; i < n; ++i)
        for (std::size_t j = k + 2; j < n; ++j)
            a[i * n + j] = a[i * n + j] -
                           (a[k * n + j] * l[i * n + k] + a[(k + 1) * n + j] * l[i * n + k + 1]);
    return {};
}

namespace {

// How step k eliminates: nothing lies below the diagonal (a 1×1 block taken as it stands,
// possibly zero), or a 1×1 or a 2×2 pivot.
enum class Pivot { bare, one_by_one, two_by_two };

// Both triangles agree within a few roundings of the largest magnitude.
omnar::Result<void> require_symmetric(std::span<const float> a, std::size_t n) {
    float amax = 0.0f;
    for (float x : a) amax = std::max(amax, std::abs(x));
    const float tolerance = SYMMETRY_TOLERANCE * amax;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (std::abs(a[i * n + j] - a[j * n + i]) > tolerance)
                return omnar::storage_error("Bunch-Kaufman requires a symmetric matrix");
    return {};
}

// L = I, D = 0, the identity permutation and no 2×2 block yet.
BunchKaufmanDecomposition initial_factors(std::size_t n) {
    BunchKaufmanDecomposition f;
    f.n = n;
    f.l_values.assign(n * n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) f.l_values[i * n + i] = 1.0f;
    f.d_values.assign(n * n, 0.0f);
    f.perm.resize(n);
    for (std::size_t i = 0; i < n; ++i) f.perm[i] = i;
    f.is_2x2.assign(n, false);
    return f;
}

// The pivot of step k by the Bunch–Kaufman rule, its interchange already made: λ is the
// largest magnitude below a_kk (in row r), σ the largest off-diagonal one in column r.
Pivot choose_pivot(std::vector<float>& a, BunchKaufmanDecomposition& f, std::size_t k) {
    const std::size_t n = f.n;
    base::fatal_unless(k < n, "invariant: Bunch-Kaufman pivot step lies inside the matrix");
    if (k == n - 1) return Pivot::bare;
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return a[i * n + j]; };
    float lambda = 0.0f;
    std::size_t r = k + 1;
    for (std::size_t i = k + 1; i < n; ++i)
        if (std::abs(at(i, k)) > lambda) {
            lambda = std::abs(at(i, k));
            r = i;
        }
    if (lambda == 0.0f) return Pivot::bare;  // column already eliminated
    base::fatal_unless(r > k && r < n, "invariant: Bunch-Kaufman pivot row lies below the step");
    if (!(std::abs(at(k, k)) < ALPHA * lambda)) return Pivot::one_by_one;
    float sigma = 0.0f;
    for (std::size_t i = k; i < n; ++i)
        if (i != r) sigma = std::max(sigma, std::abs(at(i, r)));
    if (keeps_diagonal_pivot(std::abs(at(k, k)), lambda, sigma))
        return Pivot::one_by_one;  // no interchange
    if (std::abs(at(r, r)) >= ALPHA * sigma) {
        symmetric_swap(a, f.l_values, f.perm, k, r, k, n);
        return Pivot::one_by_one;
    }
    symmetric_swap(a, f.l_values, f.perm, k + 1, r, k, n);
    return Pivot::two_by_two;
}

// Takes the 1×1 pivot at k into D and eliminates it from the trailing matrix.
void eliminate_1x1(std::vector<float>& a, std::vector<float>& l, std::vector<float>& d,
                   std::size_t k, std::size_t n) {
    base::fatal_unless(k < n && a.size() == n * n && l.size() == n * n && d.size() == n * n,
                       "invariant: Bunch-Kaufman 1x1 pivot lies inside the n·n working matrices");
    const float pivot = a[k * n + k];
    d[k * n + k] = pivot;
    for (std::size_t i = k + 1; i < n; ++i) l[i * n + k] = a[i * n + k] / pivot;
    for (std::size_t i = k + 1; i < n; ++i)
        for (std::size_t m = k + 1; m < n; ++m)
            a[i * n + m] = a[i * n + m] - a[k * n + m] * l[i * n + k];
}

}  // namespace

omnar::Result<BunchKaufmanDecomposition> factor(const omnar::ArrayView& view) {
    auto copy = TRY(square_working_copy(view, "Bunch-Kaufman input contains a non-finite value"));
    const std::size_t n = copy.n;
    if (n == 0) return BunchKaufmanDecomposition{};
    std::vector<float> a = std::move(copy.values);
    TRY(require_symmetric(a, n));
    // A matrix whose entries are all near or below the smallest normal number loses its pivots'
    // digits to subnormal rounding (a 2x2 block then looks singular and L fills with infinities);
    // it is factored at a power-of-two scale, which leaves L unchanged and scales only D. The
    // quotient forms above keep every other matrix exact where it is, so only the ends of the
    // float range are moved.
    const int exponent = scaling::scale_into_range(a, scaling::safe_range(1, n));

    BunchKaufmanDecomposition f = initial_factors(n);
    for (std::size_t k = 0; k < n;) {
        switch (choose_pivot(a, f, k)) {
            case Pivot::bare:
                f.d_values[k * n + k] = a[k * n + k];
                k += 1;
                break;
            case Pivot::one_by_one:
                eliminate_1x1(a, f.l_values, f.d_values, k, n);
                k += 1;
                break;
            case Pivot::two_by_two:
                TRY(eliminate_2x2(a, f.l_values, f.d_values, f.is_2x2, k, n));
                k += 2;
                break;
        }
    }
    scaling::scale(f.d_values, -exponent);
    return f;
}

}  // namespace bunch_kaufman::decompose
}  // namespace omnar_ops
