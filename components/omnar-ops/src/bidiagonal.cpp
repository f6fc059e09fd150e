// Row-major bidiagonalization with accumulated factors.
//
// U and V are not read until the end, so their reflectors wait in queues, each stored at full
// length (zeros in front) so that one dot product and one axpy per row of the factor apply it;
// a queue is flushed when it holds 16 reflectors and once more at the end. Applying them in
// the order they were made gives the same values as applying each at once.
#include "omnar_ops/bidiagonal.hpp"

#include <algorithm>
#include <utility>

#include "omnar/fatal.hpp"
#include "omnar/text.hpp"
#include "omnar_ops/reflector.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"
#include "reflector_gather.hpp"

namespace omnar_ops::bidiagonal {

using S = Scalar<float>;

namespace reduce {

static_assert(ACCUMULATE_FACTORS, "invariant: ACCUMULATE_FACTORS=true returns U and V");

namespace {

constexpr std::size_t queue_capacity = 16;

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

}  // namespace

std::vector<float> identity(std::size_t p) {
    std::vector<float> q(p * p, 0.0f);
    for (std::size_t i = 0; i < p; ++i) q[i * (p + 1)] = 1.0f;
    return q;
}

void apply_reflectors_right(std::span<const float> vectors, std::span<const float> betas, std::size_t c,
                            std::span<float> q, std::size_t p) {
    for (std::size_t i = 0; i < c; ++i) {
        if ((i + 1) * p > vectors.size() || i >= betas.size()) [[unlikely]]
            omnar::fatal("queued reflector lies inside the queue",
                         omnar::cat("reflector ", i, " of order ", p, ", ", vectors.size(), " values, ",
                                    betas.size(), " scales"));
        const auto v = vectors.subspan(i * p, p);
        for (std::size_t r = 0; r < p; ++r) {
            const auto row = q.subspan(r * p, p);
            const float t = S::dot_slice(row, v);
            S::axpy_slice(-(t * betas[i]), v, row);
        }
    }
}

omnar::Result<BidiagonalFactors> reduce_to_bidiagonal(const omnar::ArrayView& view, std::size_t m, std::size_t n) {
    std::vector<float> a = working_copy(view);
    if (auto finite = require_finite(a, "bidiagonalization input contains a non-finite value"); !finite)
        return std::unexpected(std::move(finite.error()));

    std::vector<float> u = identity(m), v = identity(n);
    std::vector<float> scratch;
    scratch.reserve(n);
    ReflectorQueue u_queue(m), v_queue(n);
    GatherBuffer part;
    for (std::size_t k = 0; k < n; ++k) {
        // Left: column k from the diagonal down. a[k][k] keeps what apply_left computes.
        if (const auto h = householder::reflector(part.gather(a, k * n + k, n, m - k))) {
            householder::apply_left(h->reflector, a, n, k, k, n, scratch);
            u_queue.push(h->reflector, k, u);
        }
        // Right: row k right of the diagonal, rows k..m−1 updated.
        if (k + 1 < n) {
            if (const auto g = householder::reflector(part.gather(a, k * n + k + 1, 1, n - k - 1))) {
                const Reflector& r = g->reflector;
                for (std::size_t i = k; i < m; ++i) {
                    const auto row = std::span<float>(a).subspan(i * n + k + 1, n - k - 1);
                    const float t = S::dot_slice(row, r.v);
                    S::axpy_slice(-(t * r.beta), r.v, row);
                }
                v_queue.push(r, k + 1, v);
            }
        }
    }
    u_queue.flush(u);
    v_queue.flush(v);

    // Replace the rounding residue below the diagonal and right of the superdiagonal.
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j)
            if (j < i || j > i + 1) a[i * n + j] = 0.0f;
    return BidiagonalFactors{std::move(u), std::move(a), std::move(v)};
}

}  // namespace reduce

omnar::Result<BidiagonalDecomposition> bidiagonalize(const omnar::ArrayView& view) {
    const auto [m, n] = view.shape();
    if (m < n) return std::unexpected(omnar::OmnarError(omnar::ShapeMismatch{{m, n}, {n, n}}));
    if (const auto scaled = scaling::scaled_copy(view, scaling::squares_range(m, n))) {
        auto result = bidiagonalize(scaled->matrix.view());
        if (result) scaling::scale(result->b.storage(), -scaled->exponent);
        return result;
    }
    auto factors = reduce::reduce_to_bidiagonal(view, m, n);
    if (!factors) return std::unexpected(std::move(factors.error()));
    return BidiagonalDecomposition{matrix_from_vec(m, m, std::move(factors->u), "U shape matches storage"),
                                   matrix_from_vec(m, n, std::move(factors->b), "B shape matches storage"),
                                   matrix_from_vec(n, n, std::move(factors->v), "V shape matches storage")};
}

}  // namespace omnar_ops::bidiagonal
