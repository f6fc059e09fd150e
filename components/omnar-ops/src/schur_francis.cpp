// The Francis implicit double-shift QR iteration on an upper Hessenberg matrix.
//
// The active window lo..hi shrinks from the bottom as subdiagonal entries become negligible
// (|h[i][i−1]| + s == s with s the two neighbouring diagonal magnitudes, no epsilon). A 2 × 2
// window is accepted as it stands. Every tenth step on a window takes an exceptional shift to
// break cycles; 2000 steps without the bottom moving is a convergence failure.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "omnar/fatal.hpp"
#include "omnar/text.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/schur.hpp"

namespace omnar_ops::schur::francis {

using S = Scalar<float>;

namespace {

constexpr std::size_t max_steps_per_window = 2000;
constexpr std::size_t exceptional_shift_period = 10;
// Up to this many columns the reflection is a plain per-column loop; wider blocks go through
// the scratch and the SIMD axpy.
constexpr std::size_t narrow_block_columns = 31;

// One row's entries in columns k..k + len(v) − 1 ← that row·(I − beta·v·vᵀ).
inline void apply_right_to_row(float* e, const float* v, bool three, float beta) {
    float d = v[0] * e[0] + v[1] * e[1];
    if (three) d = d + v[2] * e[2];
    d = d * beta;
    e[0] = e[0] - v[0] * d;
    e[1] = e[1] - v[1] * d;
    if (three) e[2] = e[2] - v[2] * d;
}

}  // namespace

void apply_left(std::span<const float> v, float beta, std::size_t k, std::size_t b, std::size_t c,
                std::span<float> h, std::size_t stride, std::span<float> scratch) {
    if (c < b) return;
    const bool three = v.size() == 3;
    const std::size_t width = c - b + 1;
    if (v.size() < 2 || v.size() > 3 || c >= stride || (k + v.size() - 1) * stride + c >= h.size() ||
        (width > narrow_block_columns && scratch.size() < width)) [[unlikely]]
        omnar::fatal("invariant: a bulge reflector of 2 or 3 entries inside the matrix, with scratch for its columns",
                     omnar::cat("entries ", v.size(), ", row ", k, ", columns ", b, "..", c, ", stride ", stride,
                                ", length ", h.size(), ", scratch ", scratch.size()));
    if (width <= narrow_block_columns) {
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
        return;
    }
    const auto sums = scratch.first(width);
    std::fill(sums.begin(), sums.end(), 0.0f);
    const auto row = [&](std::size_t i) { return h.subspan((k + i) * stride + b, width); };
    for (std::size_t i = 0; i < v.size(); ++i) S::axpy_slice(v[i], row(i), sums);
    for (float& s : sums) s *= beta;
    for (std::size_t i = 0; i < v.size(); ++i) S::axpy_slice(-v[i], sums, row(i));
}

template <bool Accumulate>
omnar::Result<void> run(std::span<float> h, std::span<float> q, std::size_t n) {
    if (n < 3) return {};
    if (h.size() < n * n || (Accumulate && q.size() < n * n)) [[unlikely]]
        omnar::fatal("invariant: the Schur iteration's matrices hold n·n values",
                     omnar::cat("n ", n, ", h ", h.size(), ", q ", q.size()));
    std::array<float, 128> inline_scratch;
    std::vector<float> heap_scratch;
    std::span<float> scratch = inline_scratch;
    if (n > inline_scratch.size()) {
        heap_scratch.assign(n, 0.0f);
        scratch = heap_scratch;
    }
    const auto at = [&](std::size_t i, std::size_t j) -> float& { return h[i * n + j]; };

    std::size_t hi = n - 1;
    std::size_t steps = 0;
    for (;;) {
        std::size_t lo = 0;
        for (std::size_t i = hi; i >= 1; --i) {
            const float s = std::abs(at(i, i)) + std::abs(at(i - 1, i - 1));
            if (std::abs(at(i, i - 1)) + s == s) {
                at(i, i - 1) = 0.0f;
                lo = i;
                break;
            }
        }
        if (lo == hi) {
            if (hi == 0) return {};
            hi -= 1;
            steps = 0;
            continue;
        }
        if (lo + 1 == hi) {  // a 2 × 2 block is accepted as it stands
            if (lo == 0) return {};
            hi -= 2;
            steps = 0;
            continue;
        }
        if (steps == max_steps_per_window) return omnar::storage_error("Schur QR iteration failed to converge");
        steps += 1;

        float s, t;
        if (steps % exceptional_shift_period == 0) {
            const float x = std::abs(at(hi - 1, hi - 2)) + std::abs(at(hi, hi - 1));
            s = 1.5f * x;
            t = x * x;
        } else {
            s = at(hi - 1, hi - 1) + at(hi, hi);
            t = at(hi - 1, hi - 1) * at(hi, hi) - at(hi - 1, hi) * at(hi, hi - 1);
        }
        // First column of (H − σ1)(H − σ2) at lo.
        float p = t + ((at(lo + 1, lo) * at(lo, lo + 1) + at(lo, lo) * at(lo, lo)) - s * at(lo, lo));
        float qq = ((at(lo + 1, lo + 1) + at(lo, lo)) - s) * at(lo + 1, lo);
        float r = at(lo + 2, lo + 1) * at(lo + 1, lo);

        for (std::size_t k = lo; k < hi; ++k) {
            const bool three = k + 1 < hi;
            float nrm2 = p * p + qq * qq;
            if (three) nrm2 = nrm2 + r * r;
            // (p, q, r) fixes only the reflector's direction. When its squares fall below the
            // normal range (the first column is quadratic in h, so a block of entries near 1e-10
            // gets there) it is brought to unit scale by a power of two, which is exact, and
            // alpha is scaled back: otherwise 2 / (vᵀ·v) would overflow and the window would
            // never converge. A vector still below the range after that (zero) is left alone.
            float unscale = 1.0f;
            if (nrm2 < std::numeric_limits<float>::min()) {
                const float big = std::max({std::abs(p), std::abs(qq), three ? std::abs(r) : 0.0f});
                if (big > 0.0f) {
                    const int e = std::ilogb(big);
                    p = std::ldexp(p, -e);
                    qq = std::ldexp(qq, -e);
                    r = std::ldexp(r, -e);
                    unscale = std::ldexp(1.0f, e);
                    nrm2 = p * p + qq * qq;
                    if (three) nrm2 = nrm2 + r * r;
                }
            }
            if (!(nrm2 < std::numeric_limits<float>::min())) {
                const float alpha = p < 0.0f ? std::sqrt(nrm2) : -std::sqrt(nrm2);
                const std::array<float, 3> v = {p - alpha, qq, three ? r : 0.0f};
                float w = v[0] * v[0] + v[1] * v[1];
                if (three) w = w + v[2] * v[2];
                if (w > 0.0f) {
                    const float beta = 2.0f / w;
                    const std::span<const float> vs(v.data(), three ? 3 : 2);
                    if constexpr (Accumulate) {
                        // Column k − 1 is reflected with the rest; the bulge it carried is then
                        // set to the exact zeros the reflector was built to make. Left as
                        // rounding residue below the subdiagonal, it keeps the subdiagonal from
                        // ever passing the strict deflation test on some inputs.
                        apply_left(vs, beta, k, lo, n - 1, h, n, scratch);
                        if (k > lo) {
                            at(k + 1, k - 1) = 0.0f;
                            if (three) at(k + 2, k - 1) = 0.0f;
                        }
                        for (std::size_t i = 0; i <= hi; ++i) apply_right_to_row(&at(i, k), v.data(), three, beta);
                        for (std::size_t i = 0; i < n; ++i) apply_right_to_row(&q[i * n + k], v.data(), three, beta);
                    } else {
                        if (k > lo) {
                            at(k, k - 1) = alpha * unscale;
                            at(k + 1, k - 1) = 0.0f;
                            if (three) at(k + 2, k - 1) = 0.0f;
                        }
                        apply_left(vs, beta, k, k, hi, h, n, scratch);
                        const std::size_t rows_end = three ? std::min(k + 3, hi) : hi;
                        for (std::size_t i = lo; i <= rows_end; ++i)
                            apply_right_to_row(&at(i, k), v.data(), three, beta);
                    }
                }
            }
            if (k + 1 < hi) {
                p = at(k + 1, k);
                qq = at(k + 2, k);
                r = k + 3 <= hi ? at(k + 3, k) : 0.0f;
            }
        }
    }
}

template omnar::Result<void> run<true>(std::span<float>, std::span<float>, std::size_t);
template omnar::Result<void> run<false>(std::span<float>, std::span<float>, std::size_t);

}  // namespace omnar_ops::schur::francis
