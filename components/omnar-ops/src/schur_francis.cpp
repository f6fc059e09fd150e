// The Francis implicit double-shift QR iteration on an upper Hessenberg matrix, as one step
// after another of: find the lowest negligible subdiagonal entry (it splits the active window
// lo..hi off), choose two shifts, form the first column of the shift polynomial, chase the
// bulge down the window.
//
// A subdiagonal entry is negligible when it is at most the smallest normal float, when adding
// it to its two diagonal neighbours changes nothing, or when it passes the test of Ahues and
// Kressner (its product with the superdiagonal entry is within eps of the product of the
// diagonal entries and their difference, the neighbouring subdiagonals standing in for a
// zero diagonal). The last two let windows of tiny or zero diagonal entries (rank-deficient
// and nilpotent parts) deflate. The shifts are the eigenvalues of the trailing 2 × 2 block (a
// real pair replaced by the one nearer the last diagonal entry, twice); after 10 and 20 steps
// without deflation, ad hoc shifts near the window's top and bottom break cycles. The first
// column is formed from the differences between the diagonal entries and the shifts and
// normalised, so neither clustered eigenvalues (where the expanded polynomial cancels) nor the
// matrix's scale (its fourth power overflows) disturb it.
//
// A 1 × 1 or 2 × 2 window that splits off is accepted as it stands. 30·max(10, n) steps
// without a deflation is a convergence failure. The chase itself lives in schur_chase.cpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/schur.hpp"
#include "schur_chase.hpp"
#include "transpose.hpp"

namespace omnar_ops::schur::francis {

using S = Scalar<float>;

namespace {

constexpr float eps = std::numeric_limits<float>::epsilon();
constexpr std::size_t exceptional_shift_period = 10;
constexpr std::size_t steps_per_eigenvalue = 30;
// Up to this many columns the reflection is a plain per-column loop; wider blocks go through
// the scratch and the SIMD axpy.
constexpr std::size_t narrow_block_columns = 31;
// Leading columns the wide path may leave out in whole blocks of this many: a multiple of every
// SIMD width, so each remaining column stays in the same place of its SIMD block (a fused
// product, or the separately rounded tail).
constexpr std::size_t skippable_columns = 64;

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

// The top row lo of the active window ending at hi, not above `top`; the subdiagonal entry above
// it is set to 0.
std::size_t find_split(const Matrix& h, std::size_t top, std::size_t hi) {
    for (std::size_t k = hi; k > top; --k)
        if (negligible_subdiagonal(h, k, hi)) {
            h(k, k - 1) = 0.0f;
            return k;
        }
    return top;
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

void apply_left(std::span<const float> v, float beta, std::size_t k, std::size_t b, std::size_t c,
                std::span<float> h, std::size_t stride, std::span<float> scratch) {
    apply_left_from(v, beta, k, b, b, c, h, stride, scratch);
}

void apply_left_from(std::span<const float> v, float beta, std::size_t k, std::size_t b,
                     std::size_t first_needed, std::size_t c, std::span<float> h,
                     std::size_t stride, std::span<float> scratch) {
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
    if (width > narrow_block_columns) {
        const std::size_t skipped = (first_needed - b) / skippable_columns * skippable_columns;
        return apply_left_wide(v, beta, k, b + skipped, width - skipped, h, stride, scratch);
    }
    for (std::size_t j = first_needed; j <= c; ++j) {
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

// The iteration proper on rows and columns top..end − 1 of H and, when accumulating, Qᵀ.
template <bool Accumulate>
omnar::Result<std::size_t> iterate(const Matrix& m, std::span<float> qt, std::size_t top,
                                   std::size_t end) {
    const std::size_t n = m.n;
    ChaseWork work(n);
    work.zero_below_subdiagonal = zero_below_subdiagonal(m);
    const std::size_t max_steps_per_deflation = steps_per_eigenvalue * std::max<std::size_t>(10, n);

    std::size_t hi = end - 1;
    std::size_t steps = 0, total_steps = 0;
    for (;;) {
        const std::size_t lo = find_split(m, top, hi);
        if (lo + 1 >= hi) {  // a 1 × 1 or 2 × 2 block has split off
            if (lo == top) return total_steps;
            hi = lo - 1;
            steps = 0;
            continue;
        }
        if (steps == max_steps_per_deflation)
            return omnar::storage_error("Schur QR iteration failed to converge");
        steps += 1;
        total_steps += 1;
        chase<Accumulate>(m, qt, lo, hi, first_column(m, lo, choose_shifts(m, lo, hi, steps)),
                          work);
    }
}

}  // namespace

template <bool Accumulate>
omnar::Result<std::size_t> run(std::span<float> h, std::span<float> q, std::size_t n) {
    return run_window<Accumulate>(h, q, n, 0, n);
}

template <bool Accumulate>
omnar::Result<std::size_t> run_window(std::span<float> h, std::span<float> q, std::size_t n,
                                      std::size_t lo, std::size_t end) {
    if (end > n || lo > end) [[unlikely]]
        base::fatal("invariant: the Schur iteration's window lies inside the matrix",
                    base::cat("n ", n, ", window ", lo, "..", end));
    if (end - lo < 3) return 0;
    if (h.size() < n * n || (Accumulate && q.size() < n * n)) [[unlikely]]
        base::fatal("invariant: the Schur iteration's matrices hold n·n values",
                    base::cat("n ", n, ", h ", h.size(), ", q ", q.size()));
    const std::size_t stride = padded_stride(n);
    std::vector<float> padded(n * stride);
    for (std::size_t i = 0; i < n; ++i)
        std::copy_n(h.begin() + i * n, n, padded.begin() + i * stride);
    // Q's columns become Qᵀ's rows
    if constexpr (Accumulate) detail::transpose_square_in_place(q, n);
    auto result = iterate<Accumulate>(Matrix{padded, n, stride}, q, lo, end);
    if constexpr (Accumulate) detail::transpose_square_in_place(q, n);
    for (std::size_t i = 0; i < n; ++i)
        std::copy_n(padded.begin() + i * stride, n, h.begin() + i * n);
    return result;
}

template omnar::Result<std::size_t> run<true>(std::span<float>, std::span<float>, std::size_t);
template omnar::Result<std::size_t> run<false>(std::span<float>, std::span<float>, std::size_t);
template omnar::Result<std::size_t> run_window<true>(std::span<float>, std::span<float>,
                                                     std::size_t, std::size_t, std::size_t);
template omnar::Result<std::size_t> run_window<false>(std::span<float>, std::span<float>,
                                                      std::size_t, std::size_t, std::size_t);

}  // namespace omnar_ops::schur::francis
