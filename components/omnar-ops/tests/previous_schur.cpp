// The previous Hessenberg reduction, Francis iteration and Schur form, verbatim but for their
// namespace, the names of their entry points, and the helpers of the current routines they
// reach through public interfaces (reflectors, scaling, the 2 × 2 standard form).
#include "previous_schur.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"
#include "omnar_ops/reflector.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"
#include "reflector_gather.hpp"
#include "schur_block.hpp"

namespace omnar_ops_previous {

using namespace omnar_ops;
using hessenberg::reduce::HessenbergReduction;
using schur::standardize::standard_block;
using S = Scalar<float>;

namespace {

// A ← A·H on every row of the row-major n × n matrix, columns first..n−1.
void apply_right(std::span<float> a, std::size_t n, std::size_t first, const Reflector& h) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto row = a.subspan(i * n + first, n - first);
        const float d = S::dot_slice(row, h.v);
        S::axpy_slice(-(d * h.beta), h.v, row);
    }
}

}  // namespace

template <bool AccumulateQ>
omnar::Result<HessenbergReduction> reduce_to_hessenberg(const omnar::ArrayView& view) {
    const std::size_t n = view.shape()[0];
    std::vector<float> a = working_copy(view);
    TRY(require_finite(a, "Hessenberg input contains a non-finite value"));

    std::vector<float> q;
    if constexpr (AccumulateQ) {
        q.assign(n * n, 0.0f);
        for (std::size_t i = 0; i < n; ++i) q[i * n + i] = 1.0f;
    }
    std::vector<float> scratch;
    scratch.reserve(n);
    GatherBuffer column;
    for (std::size_t k = 0; k + 2 < n; ++k) {
        const auto h = householder::reflector(column.gather(a, (k + 1) * n + k, n, n - k - 1));
        if (!h) continue;  // already zero below the subdiagonal
        // The subdiagonal keeps what the left application computes; the residue below it is
        // cleared at the end.
        householder::apply_left(h->reflector, a, n, k + 1, k, n, scratch);
        apply_right(a, n, k + 1, h->reflector);
        if constexpr (AccumulateQ) apply_right(q, n, k + 1, h->reflector);
    }
    for (std::size_t i = 2; i < n; ++i)
        for (std::size_t j = 0; j + 1 < i; ++j) a[i * n + j] = 0.0f;
    return HessenbergReduction{std::move(a), std::move(q), n};
}

template omnar::Result<HessenbergReduction> reduce_to_hessenberg<true>(const omnar::ArrayView&);
template omnar::Result<HessenbergReduction> reduce_to_hessenberg<false>(const omnar::ArrayView&);

omnar::Result<HessenbergDecomposition> hessenberg(const omnar::ArrayView& view) {
    auto n = TRY(hessenberg::validate_square(view.shape()[0], view.shape()[1]));
    if (const auto scaled = scaling::scaled_copy(view, scaling::reduction_range(n))) {
        auto result = hessenberg(scaled->matrix.view());
        if (result) scaling::scale(result->h.storage(), -scaled->exponent);
        return result;
    }
    auto reduced = TRY(reduce_to_hessenberg<true>(view));
    auto q = matrix_from_vec(n, n, std::move(reduced.q), "Q shape matches storage");
    auto h = matrix_from_vec(n, n, std::move(reduced.h), "H shape matches storage");
    return HessenbergDecomposition{std::move(q), std::move(h)};
}

namespace francis {
using S = Scalar<float>;

namespace {

constexpr float eps = std::numeric_limits<float>::epsilon();
constexpr float smallest_normal = std::numeric_limits<float>::min();
// Sums of squares of bulge entries outside [smallest_normal, largest_square] are brought near 1
// by a power of two first; the reflector's vᵀ·v is at most four times the sum.
constexpr float largest_square = 0x1p120f;
constexpr std::size_t exceptional_shift_period = 10;
constexpr std::size_t steps_per_eigenvalue = 30;
// Up to this many columns the reflection is a plain per-column loop; wider blocks go through
// the scratch and the SIMD axpy.
constexpr std::size_t narrow_block_columns = 31;

// The row-major n × n matrix under iteration.
struct Matrix {
    std::span<float> values;
    std::size_t n;
    float& operator()(std::size_t i, std::size_t j) const { return values[i * n + j]; }
};

// One row's entries in columns k..k + len(v) − 1 ← that row·(I − beta·v·vᵀ).
inline void apply_right_to_row(float* e, const float* v, bool three, float beta) {
    float d = v[0] * e[0] + v[1] * e[1];
    if (three) d = d + v[2] * e[2];
    d = d * beta;
    e[0] = e[0] - v[0] * d;
    e[1] = e[1] - v[1] * d;
    if (three) e[2] = e[2] - v[2] * d;
}

// Whether h[k][k−1] is negligible; hi bounds the window from below.
bool negligible_subdiagonal(const Matrix& h, std::size_t k, std::size_t hi) {
    const float sub = std::abs(h(k, k - 1));
    if (sub <= smallest_normal) return true;
    const float diagonal = std::abs(h(k, k)) + std::abs(h(k - 1, k - 1));
    if (sub + diagonal == diagonal) return true;
    float reference = diagonal;
    if (reference == 0.0f) {
        if (k >= 2) reference += std::abs(h(k - 1, k - 2));
        if (k + 1 <= hi) reference += std::abs(h(k + 1, k));
    }
    if (!(sub <= eps * reference)) return false;
    const float super = std::abs(h(k - 1, k));
    const float gap = std::abs(h(k - 1, k - 1) - h(k, k));
    const float ab = std::max(sub, super), ba = std::min(sub, super);
    const float aa = std::max(std::abs(h(k, k)), gap), bb = std::min(std::abs(h(k, k)), gap);
    const float s = aa + ab;
    return ba * (ab / s) <= std::max(smallest_normal, eps * (bb * (aa / s)));
}

// The top row lo of the active window ending at hi; the subdiagonal entry above it is set to 0.
std::size_t find_split(const Matrix& h, std::size_t hi) {
    for (std::size_t k = hi; k >= 1; --k)
        if (negligible_subdiagonal(h, k, hi)) {
            h(k, k - 1) = 0.0f;
            return k;
        }
    return 0;
}

struct Shifts {
    float re1 = 0.0f, im1 = 0.0f, re2 = 0.0f, im2 = 0.0f;
};

// The eigenvalues of [[h11, h12], [h21, h22]], computed on the block divided by the sum of its
// magnitudes. A real pair gives the one nearer h22 twice.
Shifts block_shifts(float h11, float h12, float h21, float h22) {
    const float s = ((std::abs(h11) + std::abs(h12)) + std::abs(h21)) + std::abs(h22);
    if (s == 0.0f) return {};
    h11 /= s;
    h12 /= s;
    h21 /= s;
    h22 /= s;
    const float mean = (h11 + h22) * 0.5f;
    const float det = (h11 - mean) * (h22 - mean) - h12 * h21;
    const float root = std::sqrt(std::abs(det));
    if (det >= 0.0f) return {mean * s, root * s, mean * s, -(root * s)};
    const float upper = mean + root, lower = mean - root;
    const float nearer = (std::abs(upper - h22) <= std::abs(lower - h22) ? upper : lower) * s;
    return {nearer, 0.0f, nearer, 0.0f};
}

// The shifts of the step-th step since the last deflation on the window lo..hi.
Shifts choose_shifts(const Matrix& h, std::size_t lo, std::size_t hi, std::size_t step) {
    const auto exceptional = [](float s, float diagonal) {
        const float h11 = 0.75f * s + diagonal;
        return block_shifts(h11, -0.4375f * s, s, h11);
    };
    if (step % (2 * exceptional_shift_period) == 0)
        return exceptional(std::abs(h(hi, hi - 1)) + std::abs(h(hi - 1, hi - 2)), h(hi, hi));
    if (step % exceptional_shift_period == 0)
        return exceptional(std::abs(h(lo + 1, lo)) + std::abs(h(lo + 2, lo + 1)), h(lo, lo));
    return block_shifts(h(hi - 1, hi - 1), h(hi - 1, hi), h(hi, hi - 1), h(hi, hi));
}

// The direction of the first column of (H − σ1)(H − σ2) at lo, with magnitudes summing to 1.
std::array<float, 3> first_column(const Matrix& h, std::size_t lo, const Shifts& shifts) {
    const float h00 = h(lo, lo), h10 = h(lo + 1, lo);
    const float s = (std::abs(h00 - shifts.re2) + std::abs(shifts.im2)) + std::abs(h10);
    const float h10s = h10 / s;
    std::array<float, 3> v = {
        (h10s * h(lo, lo + 1) + (h00 - shifts.re1) * ((h00 - shifts.re2) / s)) -
            shifts.im1 * (shifts.im2 / s),
        h10s * (((h00 + h(lo + 1, lo + 1)) - shifts.re1) - shifts.re2),
        h10s * h(lo + 2, lo + 1),
    };
    const float size = (std::abs(v[0]) + std::abs(v[1])) + std::abs(v[2]);
    if (size > 0.0f)
        for (float& x : v) x /= size;
    return v;
}

// The wide-block path of apply_left: the row combination vᵀ·rows is gathered in `scratch`
// with the SIMD axpy, then subtracted back.
void apply_left_wide(std::span<const float> v, float beta, std::size_t k, std::size_t b,
                     std::size_t width, std::span<float> h, std::size_t stride,
                     std::span<float> scratch) {
    const auto sums = scratch.first(width);
    std::fill(sums.begin(), sums.end(), 0.0f);
    const auto row = [&](std::size_t i) { return h.subspan((k + i) * stride + b, width); };
    for (std::size_t i = 0; i < v.size(); ++i) S::axpy_slice(v[i], row(i), sums);
    for (float& s : sums) s *= beta;
    for (std::size_t i = 0; i < v.size(); ++i) S::axpy_slice(-v[i], sums, row(i));
}

}  // namespace

inline void apply_left(std::span<const float> v, float beta, std::size_t k, std::size_t b,
                       std::size_t c, std::span<float> h, std::size_t stride,
                       std::span<float> scratch) {
    if (c < b) return;
    const bool three = v.size() == 3;
    const std::size_t width = c - b + 1;
    if (v.size() < 2 || v.size() > 3 || c >= stride ||
        (k + v.size() - 1) * stride + c >= h.size() ||
        (width > narrow_block_columns && scratch.size() < width)) [[unlikely]]
        base::fatal(
            "invariant: a bulge reflector of 2 or 3 entries inside the matrix, with scratch for "
            "its columns",
            base::cat("entries ", v.size(), ", row ", k, ", columns ", b, "..", c, ", stride ",
                      stride, ", length ", h.size(), ", scratch ", scratch.size()));
    if (width > narrow_block_columns)
        return apply_left_wide(v, beta, k, b, width, h, stride, scratch);
    for (std::size_t j = b; j <= c; ++j) {
        float& e0 = h[k * stride + j];
        float& e1 = h[(k + 1) * stride + j];
        float d = v[0] * e0 + v[1] * e1;
        if (three) d = d + v[2] * h[(k + 2) * stride + j];
        d = d * beta;
        e0 = e0 - v[0] * d;
        e1 = e1 - v[1] * d;
        if (three) h[(k + 2) * stride + j] -= v[2] * d;
    }
}

namespace {

// The reflector I − beta·v·vᵀ of one chase step, v = (p − alpha, q, r) (r only when `three`).
// alpha·unscale is the subdiagonal entry the step leaves behind.
struct BulgeReflector {
    std::array<float, 3> v;
    float beta;
    float alpha;
    float unscale;
    bool three;

    std::span<const float> entries() const { return {v.data(), three ? 3u : 2u}; }
};

float sum_of_squares(float p, float q, float r, bool three) {
    float s = p * p + q * q;
    if (three) s = s + r * r;
    return s;
}

// The slow path of bulge_reflector. (p, q, r) fixes only the reflector's direction: when its
// squares leave the normal range they are brought near 1 by a power of two, which is exact, and
// alpha is scaled back; otherwise 2 / (vᵀ·v) would overflow (or vᵀ·v would) and the window would
// never converge. Returns that power of two and updates nrm2; a zero bulge is left alone (1).
float bring_to_normal_range(float& p, float& q, float& r, bool three, float& nrm2) {
    const float big = std::max({std::abs(p), std::abs(q), three ? std::abs(r) : 0.0f});
    if (!(big > 0.0f)) return 1.0f;
    const int e = std::ilogb(big);
    p = std::ldexp(p, -e);
    q = std::ldexp(q, -e);
    r = std::ldexp(r, -e);
    nrm2 = sum_of_squares(p, q, r, three);
    return std::ldexp(1.0f, e);
}

// The reflector taking the bulge (p, q, r) to (alpha, 0, 0); none when the bulge is below the
// normal range even after scaling (zero), or when vᵀ·v is not positive.
std::optional<BulgeReflector> bulge_reflector(std::array<float, 3> bulge, bool three) {
    auto [p, q, r] = bulge;
    float nrm2 = sum_of_squares(p, q, r, three);
    float unscale = 1.0f;
    if (nrm2 < smallest_normal || nrm2 > largest_square) [[unlikely]]
        unscale = bring_to_normal_range(p, q, r, three, nrm2);
    if (nrm2 < smallest_normal) return std::nullopt;
    const float alpha = p < 0.0f ? std::sqrt(nrm2) : -std::sqrt(nrm2);
    const std::array<float, 3> v = {p - alpha, q, three ? r : 0.0f};
    const float w = sum_of_squares(v[0], v[1], v[2], three);
    if (!(w > 0.0f)) return std::nullopt;
    return BulgeReflector{v, 2.0f / w, alpha, unscale, three};
}

// The accumulating step k: the reflector's rows of H from column lo to the last, its columns
// from the top down to hi, and the same columns of Q. Column k − 1 is reflected with the rest;
// the bulge it carried is then set to the exact zeros the reflector was built to make. Left as
// rounding residue below the subdiagonal, it keeps the subdiagonal from ever passing the
// deflation test on some inputs.
void reflect_with_q(const Matrix& h, std::span<float> q, const BulgeReflector& f, std::size_t k,
                    std::size_t lo, std::size_t hi, std::span<float> scratch) {
    const std::size_t n = h.n;
    apply_left(f.entries(), f.beta, k, lo, n - 1, h.values, n, scratch);
    if (k > lo) {
        h(k + 1, k - 1) = 0.0f;
        if (f.three) h(k + 2, k - 1) = 0.0f;
    }
    for (std::size_t i = 0; i <= hi; ++i) apply_right_to_row(&h(i, k), f.v.data(), f.three, f.beta);
    for (std::size_t i = 0; i < n; ++i)
        apply_right_to_row(&q[i * n + k], f.v.data(), f.three, f.beta);
}

// The window-only step k: the reflector's rows from column k to hi and its columns from lo down
// to the bulge's last row. Column k − 1 takes the values the reflector makes (alpha, then zeros).
void reflect_in_window(const Matrix& h, const BulgeReflector& f, std::size_t k, std::size_t lo,
                       std::size_t hi, std::span<float> scratch) {
    if (k > lo) {
        h(k, k - 1) = f.alpha * f.unscale;
        h(k + 1, k - 1) = 0.0f;
        if (f.three) h(k + 2, k - 1) = 0.0f;
    }
    apply_left(f.entries(), f.beta, k, k, hi, h.values, h.n, scratch);
    const std::size_t rows_end = f.three ? std::min(k + 3, hi) : hi;
    for (std::size_t i = lo; i <= rows_end; ++i)
        apply_right_to_row(&h(i, k), f.v.data(), f.three, f.beta);
}

// Chases the bulge started by `first` down the window lo..hi: step k reflects rows and columns
// k..k+2 (k..k+1 at the bottom), and the next bulge is what it pushed into column k.
template <bool Accumulate>
void chase(const Matrix& h, std::span<float> q, std::size_t lo, std::size_t hi,
           std::array<float, 3> first, std::span<float> scratch) {
    assert(lo + 1 < hi && hi < h.n);
    std::array<float, 3> bulge = first;
    for (std::size_t k = lo; k < hi; ++k) {
        const bool three = k + 1 < hi;
        if (const auto f = bulge_reflector(bulge, three)) {
            if constexpr (Accumulate)
                reflect_with_q(h, q, *f, k, lo, hi, scratch);
            else
                reflect_in_window(h, *f, k, lo, hi, scratch);
        }
        if (three) bulge = {h(k + 1, k), h(k + 2, k), k + 3 <= hi ? h(k + 3, k) : 0.0f};
    }
}

}  // namespace

template <bool Accumulate>
omnar::Result<std::size_t> run(std::span<float> h, std::span<float> q, std::size_t n) {
    if (n < 3) return 0;
    if (h.size() < n * n || (Accumulate && q.size() < n * n)) [[unlikely]]
        base::fatal("invariant: the Schur iteration's matrices hold n·n values",
                    base::cat("n ", n, ", h ", h.size(), ", q ", q.size()));
    std::array<float, 128> inline_scratch;
    std::vector<float> heap_scratch;
    std::span<float> scratch = inline_scratch;
    if (n > inline_scratch.size()) {
        heap_scratch.assign(n, 0.0f);
        scratch = heap_scratch;
    }
    const Matrix m{h, n};
    const std::size_t max_steps_per_deflation = steps_per_eigenvalue * std::max<std::size_t>(10, n);

    std::size_t hi = n - 1;
    std::size_t steps = 0, total_steps = 0;
    for (;;) {
        const std::size_t lo = find_split(m, hi);
        if (lo + 1 >= hi) {  // a 1 × 1 or 2 × 2 block has split off
            if (lo == 0) return total_steps;
            hi = lo - 1;
            steps = 0;
            continue;
        }
        if (steps == max_steps_per_deflation)
            return omnar::storage_error("Schur QR iteration failed to converge");
        steps += 1;
        total_steps += 1;
        chase<Accumulate>(m, q, lo, hi, first_column(m, lo, choose_shifts(m, lo, hi, steps)),
                          scratch);
    }
}

}  // namespace francis

template <bool Accumulate>
omnar::Result<std::size_t> francis_run(std::span<float> h, std::span<float> q, std::size_t n) {
    return francis::run<Accumulate>(h, q, n);
}
template omnar::Result<std::size_t> francis_run<true>(std::span<float>, std::span<float>,
                                                      std::size_t);
template omnar::Result<std::size_t> francis_run<false>(std::span<float>, std::span<float>,
                                                       std::size_t);

namespace {

// x ← s·y + c·x and y ← c·y − s·x for every pair (x, y) taken `stride` apart from `first`.
void rotate(std::span<float> m, std::size_t first_x, std::size_t first_y, std::size_t step,
            std::size_t count, float c, float s) {
    for (std::size_t j = 0; j < count; ++j) {
        float& x = m[first_x + j * step];
        float& y = m[first_y + j * step];
        const float old_x = x;
        x = s * y + c * old_x;
        y = c * y - s * old_x;
    }
}

}  // namespace

void standardize(std::span<float> t, std::span<float> q, std::size_t n) {
    if (t.size() < n * n || q.size() < n * n) [[unlikely]]
        base::fatal("invariant: T and Q hold n·n values",
                    base::cat("n ", n, ", t ", t.size(), ", q ", q.size()));
    std::size_t a = 0;
    while (a + 1 < n) {
        const std::size_t b = a + 1;
        if (t[b * n + a] == 0.0f) {
            a += 1;
            continue;
        }
        const auto block = standard_block(t[a * n + a], t[a * n + b], t[b * n + a], t[b * n + b]);
        t[a * n + a] = block.a;
        t[a * n + b] = block.b;
        t[b * n + a] = block.c;
        t[b * n + b] = block.d;
        if (block.sn != 0.0f || block.cs != 1.0f) {
            rotate(t, a * n + b + 1, b * n + b + 1, 1, n - b - 1, block.cs,
                   block.sn);                           // rows a, b right of the block
            rotate(t, a, b, n, a, block.cs, block.sn);  // columns a, b above it
            rotate(q, a, b, n, n, block.cs, block.sn);  // columns a, b of Q
        }
        a += 2;
    }
}

omnar::Result<RealSchur> schur(const omnar::ArrayView& view) {
    auto order = TRY(require_square(view));
    const std::size_t n = order;
    if (n == 0) return RealSchur{};
    if (const auto scaled = scaling::scaled_copy(view, scaling::reduction_range(n))) {
        auto result = schur(scaled->matrix.view());
        if (result) scaling::scale(result->t_values, -scaled->exponent);
        return result;
    }
    auto hess = TRY(hessenberg(view));
    RealSchur result{std::move(hess).q.into_storage(), std::move(hess).h.into_storage(), n};
    TRY(francis_run<true>(result.t_values, result.q_values, n));
    standardize(result.t_values, result.q_values, n);
    return result;
}

omnar::Result<std::vector<pellor::Complex<float>>> real_eigenvalues(const omnar::ArrayView& view) {
    const auto [rows, cols] = view.shape();
    auto order = TRY(hessenberg::validate_square(rows, cols));
    const std::size_t n = order;
    std::vector<pellor::Complex<float>> values;
    if (n == 0) return values;
    if (const auto scaled = scaling::scaled_copy(view, scaling::reduction_range(n))) {
        auto result = real_eigenvalues(scaled->matrix.view());
        if (result)
            for (auto& z : *result)
                z = {std::ldexp(z.re, -scaled->exponent), std::ldexp(z.im, -scaled->exponent)};
        return result;
    }
    auto reduced = TRY(reduce_to_hessenberg<false>(view));
    std::vector<float>& t = reduced.h;
    TRY(francis_run<false>(t, {}, n));

    values.reserve(n);
    for (std::size_t i = 0; i < n;) {
        if (i + 1 < n && t[(i + 1) * n + i] != 0.0f) {
            const auto block = standard_block(t[i * n + i], t[i * n + i + 1], t[(i + 1) * n + i],
                                              t[(i + 1) * n + i + 1]);
            auto first = block.first(), second = block.second();
            if (first.im == 0.0f && second.re > first.re)
                std::swap(first, second);  // a real pair: larger first
            values.push_back(first);
            values.push_back(second);
            i += 2;
        } else {
            values.push_back({t[i * n + i], 0.0f});
            i += 1;
        }
    }
    return values;
}

}  // namespace omnar_ops_previous
