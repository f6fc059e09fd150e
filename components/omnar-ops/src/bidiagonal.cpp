// Row-major bidiagonalization with accumulated factors.
//
// The long sums of the reduction are not left to float, whose sums of m terms are off by some √m
// ulps, which the SVD's singular values (those of B) would inherit: each reflector's norm and
// vᵀ·v are summed in double, and the left update's column sums vᵀ·A in float over blocks of 16
// rows whose parts are added in double.
//
// V is not read until the end, so its reflectors wait in a queue, each stored at full length
// (zeros in front) so that one dot product and one axpy per row of V apply it; the queue is
// flushed when it holds 16 reflectors and once more at the end. Applying them in the order
// they were made gives the same values as applying each at once.
//
// U is formed afterwards, backwards (H_last first) on the leading columns of the identity,
// held transposed so that each column of U is a contiguous row. Each column takes its own dot
// product and axpy per reflector, so its values do not depend on how many columns are formed:
// the SVD asks for the n leading columns (O(m·n²) work, m·n values) and gets exactly the
// leading columns of the full U [m, m] that `bidiagonalize` returns.
#include "omnar_ops/bidiagonal.hpp"

#include <algorithm>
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
#include "transpose.hpp"

namespace omnar_ops::bidiagonal {

using S = Scalar<float>;

namespace reduce {

static_assert(ACCUMULATE_FACTORS, "invariant: ACCUMULATE_FACTORS=true returns U and V");

namespace {

constexpr std::size_t queue_capacity = 16;

// p·q values; beyond what a vector can hold when the product overflows, so that allocating
// them fails as any oversized allocation does instead of wrapping round to a small size.
std::size_t element_count(std::size_t p, std::size_t q) {
    std::size_t count = 0;
    return __builtin_mul_overflow(p, q, &count) ? std::numeric_limits<std::size_t>::max() : count;
}

double sum_of_squares(std::span<const float> x) {
    double s = 0.0;
    for (const float xi : x) s += double(xi) * xi;
    return s;
}

// The reflector of x with its two sums of squares (‖x‖ for alpha, vᵀv for beta) taken in double;
// nothing for an exactly zero x. (Alpha itself is not kept: B holds what the update computes.)
// Summed in float each is off by some √len ulps, and beta's error leaves H non-orthogonal by as
// much, which every later step inherits: the band's singular values drifted by 3·eps·s_max at
// n = 512. No square of a float leaves double's range, so nothing is scaled before summing; v is
// brought to |v[0]| ∈ [1, 2) by a power of two (exact; H is the same) so that beta stays near 1
// whatever the scale of x.
std::optional<Reflector> reflector_summed_in_double(std::span<const float> x) {
    if (x.empty()) return std::nullopt;
    const double norm = std::sqrt(sum_of_squares(x));
    if (norm == 0.0) return std::nullopt;
    // +0.0 and −0.0 in x[0] take −norm; x[0] − alpha never cancels.
    const double alpha = x[0] < 0.0f ? norm : -norm;
    const double head = double(x[0]) - alpha;
    const double scale = std::ldexp(1.0, -std::ilogb(head));
    std::vector<float> v(x.size());
    v[0] = static_cast<float>(head * scale);
    for (std::size_t i = 1; i < x.size(); ++i) v[i] = static_cast<float>(x[i] * scale);
    const float beta = static_cast<float>(2.0 / sum_of_squares(v));
    return Reflector{std::move(v), beta};
}

// Scratch of the left update, sized once: the column sums vᵀ·A, one block's float part of them,
// and the sums scaled to floats.
struct LeftUpdateScratch {
    explicit LeftUpdateScratch(std::size_t n) : sums(n), block(n), scaled(n) {}
    std::vector<double> sums;
    std::vector<float> block;
    std::vector<float> scaled;
};

// Rows summed in float (with the SIMD axpy) before their part goes into the double sums.
constexpr std::size_t rows_per_block = 16;

// A ← H·A on rows k.., columns k..n−1 of the row-major matrix a with n columns. The column sums
// vᵀ·A run over up to m rows: in float each would be off by some √m ulps, which the band
// inherits (6·eps·s_max for a 3000 × 2 matrix), so only blocks of 16 rows are summed in float
// and the blocks' parts in double. The update itself rounds once per entry.
void reflect_rows(const Reflector& h, std::span<float> a, std::size_t n, std::size_t k,
                  LeftUpdateScratch& scratch) {
    const std::size_t width = n - k, rows = h.v.size();
    const auto sums = std::span<double>(scratch.sums).first(width);
    const auto block = std::span<float>(scratch.block).first(width);
    const auto scaled = std::span<float>(scratch.scaled).first(width);
    const auto row = [&](std::size_t i) { return a.subspan((k + i) * n + k, width); };
    std::fill(sums.begin(), sums.end(), 0.0);
    for (std::size_t i0 = 0; i0 < rows; i0 += rows_per_block) {
        std::fill(block.begin(), block.end(), 0.0f);
        for (std::size_t i = i0; i < std::min(i0 + rows_per_block, rows); ++i)
            S::axpy_slice(h.v[i], row(i), block);
        for (std::size_t j = 0; j < width; ++j) sums[j] += block[j];
    }
    for (std::size_t j = 0; j < width; ++j) scaled[j] = static_cast<float>(sums[j] * h.beta);
    for (std::size_t i = 0; i < rows; ++i) S::axpy_slice(-h.v[i], scaled, row(i));
}

// Reflectors waiting to be applied to one factor of order p.
class ReflectorQueue {
public:
    explicit ReflectorQueue(std::size_t p) : p_(p) {}

    // Queues v for rows (or columns) first.. of the factor and flushes into `factor` when full.
    void push(const Reflector& h, std::size_t first, std::span<float> factor) {
        vectors_.resize(vectors_.size() + p_, 0.0f);
        std::copy(h.v.begin(), h.v.end(), vectors_.end() - static_cast<std::ptrdiff_t>(p_ - first));
        betas_.push_back(h.beta);
        if (betas_.size() == queue_capacity) flush(factor);
    }

    void flush(std::span<float> factor) {
        if (betas_.empty()) return;
        apply_reflectors_right(vectors_, betas_, betas_.size(), factor, p_);
        vectors_.clear();
        betas_.clear();
    }

private:
    std::size_t p_;
    std::vector<float> vectors_;
    std::vector<float> betas_;
};

// A left reflector, acting on rows first..m−1.
struct LeftReflector {
    Reflector h;
    std::size_t first = 0;
};

// Columns 0..columns−1 of U = H_0·H_1·…, as the rows of a columns × m array: the reflectors
// applied backwards to the leading columns of the identity. A column before a reflector's first
// row is still a unit vector that the reflector leaves alone, so only the later columns take it.
std::vector<float> leading_columns_transposed(const std::vector<LeftReflector>& lefts,
                                              std::size_t m, std::size_t columns) {
    std::vector<float> ut(element_count(columns, m), 0.0f);
    for (std::size_t j = 0; j < columns; ++j) ut[j * m + j] = 1.0f;
    for (auto left = lefts.rbegin(); left != lefts.rend(); ++left) {
        const std::size_t first = left->first;
        for (std::size_t j = first; j < columns; ++j) {
            const auto column = std::span<float>(ut).subspan(j * m + first, m - first);
            const float t = S::dot_slice(column, left->h.v);
            S::axpy_slice(-(t * left->h.beta), left->h.v, column);
        }
    }
    return ut;
}

}  // namespace

std::vector<float> identity(std::size_t p) {
    std::vector<float> q(element_count(p, p), 0.0f);
    for (std::size_t i = 0; i < p; ++i) q[i * (p + 1)] = 1.0f;
    return q;
}

void apply_reflectors_right(std::span<const float> vectors, std::span<const float> betas,
                            std::size_t c, std::span<float> q, std::size_t p) {
    for (std::size_t i = 0; i < c; ++i) {
        if ((i + 1) * p > vectors.size() || i >= betas.size()) [[unlikely]]
            base::fatal("queued reflector lies inside the queue",
                        base::cat("reflector ", i, " of order ", p, ", ", vectors.size(),
                                  " values, ", betas.size(), " scales"));
        const auto v = vectors.subspan(i * p, p);
        for (std::size_t r = 0; r < p; ++r) {
            const auto row = q.subspan(r * p, p);
            const float t = S::dot_slice(row, v);
            S::axpy_slice(-(t * betas[i]), v, row);
        }
    }
}

omnar::Result<LeadingFactors> reduce_with_leading_u(const omnar::ArrayView& view, std::size_t m,
                                                    std::size_t n, std::size_t u_columns) {
    std::vector<float> a = working_copy(view);
    TRY(require_finite(a, "bidiagonalization input contains a non-finite value"));

    std::vector<float> v = identity(n);
    LeftUpdateScratch scratch(n);
    std::vector<LeftReflector> lefts;
    ReflectorQueue v_queue(n);
    GatherBuffer part;
    for (std::size_t k = 0; k < n; ++k) {
        // Left: column k from the diagonal down. a[k][k] keeps what the update computes.
        if (auto h = reflector_summed_in_double(part.gather(a, k * n + k, n, m - k))) {
            reflect_rows(*h, a, n, k, scratch);
            lefts.push_back({std::move(*h), k});
        }
        // Right: row k right of the diagonal, rows k..m−1 updated.
        if (k + 1 < n) {
            if (const auto g =
                    reflector_summed_in_double(part.gather(a, k * n + k + 1, 1, n - k - 1))) {
                const Reflector& r = *g;
                for (std::size_t i = k; i < m; ++i) {
                    const auto row = std::span<float>(a).subspan(i * n + k + 1, n - k - 1);
                    const float t = S::dot_slice(row, r.v);
                    S::axpy_slice(-(t * r.beta), r.v, row);
                }
                v_queue.push(r, k + 1, v);
            }
        }
    }
    v_queue.flush(v);

    // Replace the rounding residue below the diagonal and right of the superdiagonal.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (j < i || j > i + 1) a[i * n + j] = 0.0f;
    return LeadingFactors{leading_columns_transposed(lefts, m, u_columns), std::move(a),
                          std::move(v)};
}

omnar::Result<BidiagonalFactors> reduce_to_bidiagonal(const omnar::ArrayView& view, std::size_t m,
                                                      std::size_t n) {
    auto factors = TRY(reduce_with_leading_u(view, m, n, m));
    std::vector<float> u = std::move(factors.ut);
    detail::transpose_square_in_place(u, m);
    return BidiagonalFactors{std::move(u), std::move(factors.b), std::move(factors.v)};
}

}  // namespace reduce

scaling::SafeRange working_range(std::size_t m, std::size_t n) {
    return scaling::products_of_squares_range(m, n);
}

omnar::Result<BidiagonalDecomposition> bidiagonalize(const omnar::ArrayView& view) {
    const auto [m, n] = view.shape();
    if (m < n) return std::unexpected(omnar::OmnarError(omnar::ShapeMismatch{{m, n}, {n, n}}));
    if (const auto scaled = scaling::scaled_copy(view, working_range(m, n))) {
        auto result = bidiagonalize(scaled->matrix.view());
        if (result) scaling::scale(result->b.storage(), -scaled->exponent);
        return result;
    }
    auto factors = TRY(reduce::reduce_to_bidiagonal(view, m, n));
    return BidiagonalDecomposition{
        matrix_from_vec(m, m, std::move(factors.u), "U shape matches storage"),
        matrix_from_vec(m, n, std::move(factors.b), "B shape matches storage"),
        matrix_from_vec(n, n, std::move(factors.v), "V shape matches storage")};
}

}  // namespace omnar_ops::bidiagonal
