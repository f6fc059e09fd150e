// The real Schur form and the eigenvalue read-out: the Hessenberg reduction, the Francis
// iteration, then (for the Schur form) the standardisation of the 2 × 2 blocks.
#include "omnar_ops/schur.hpp"

#include <cmath>
#include <utility>

#include "omnar/fatal.hpp"
#include "omnar/text.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"

namespace omnar_ops {

omnar::Array<2> RealSchur::q() const { return matrix_from_vec(n, n, q_values, "Q shape matches storage"); }

omnar::Array<2> RealSchur::t() const { return matrix_from_vec(n, n, t_values, "T shape matches storage"); }

namespace schur {

omnar::Result<RealSchur> schur(const omnar::ArrayView& view) {
    auto order = require_square(view);
    if (!order) return std::unexpected(std::move(order.error()));
    const std::size_t n = *order;
    if (n == 0) return RealSchur{};
    if (const auto scaled = scaling::scaled_copy(view, scaling::squares_range(n, n))) {
        auto result = schur(scaled->matrix.view());
        if (result) scaling::scale(result->t_values, -scaled->exponent);
        return result;
    }
    auto hess = hessenberg::hessenberg(view);
    if (!hess) return std::unexpected(std::move(hess.error()));
    RealSchur result{std::move(*hess).q.into_storage(), std::move(*hess).h.into_storage(), n};
    if (auto ran = francis::run<true>(result.t_values, result.q_values, n); !ran)
        return std::unexpected(std::move(ran.error()));
    standardize::standardize(result.t_values, result.q_values, n);
    return result;
}

omnar::Result<std::vector<pellor::Complex<float>>> real_eigenvalues(const omnar::ArrayView& view) {
    const auto [rows, cols] = view.shape();
    auto order = hessenberg::validate_square(rows, cols);
    if (!order) return std::unexpected(std::move(order.error()));
    const std::size_t n = *order;
    std::vector<pellor::Complex<float>> values;
    if (n == 0) return values;
    if (const auto scaled = scaling::scaled_copy(view, scaling::squares_range(n, n))) {
        auto result = real_eigenvalues(scaled->matrix.view());
        if (result)
            for (auto& z : *result) z = {std::ldexp(z.re, -scaled->exponent), std::ldexp(z.im, -scaled->exponent)};
        return result;
    }
    auto reduced = hessenberg::reduce::reduce_to_hessenberg<false>(view);
    if (!reduced) return std::unexpected(std::move(reduced.error()));
    std::vector<float>& t = reduced->h;
    if (auto ran = francis::run<false>(t, {}, n); !ran) return std::unexpected(std::move(ran.error()));

    values.reserve(n);
    for (std::size_t i = 0; i < n;) {
        if (i + 1 < n && t[(i + 1) * n + i] != 0.0f) {  // a NaN counts as a coupling
            const float a = t[i * n + i], b = t[i * n + i + 1];
            const float c = t[(i + 1) * n + i], d = t[(i + 1) * n + i + 1];
            const float u = a + d;
            const float disc = (a * d - c * b) * -4.0f + u * u;
            if (disc < 0.0f) {
                const float im = std::sqrt(-disc) * 0.5f;
                values.push_back({u * 0.5f, im});
                values.push_back({u * 0.5f, -im});
            } else {
                values.push_back({(u + std::sqrt(disc)) * 0.5f, 0.0f});
                values.push_back({(u - std::sqrt(disc)) * 0.5f, 0.0f});
            }
            i += 2;
        } else {
            values.push_back({t[i * n + i], 0.0f});
            i += 1;
        }
    }
    return values;
}

namespace standardize {

namespace {

// x ← s·y + c·x and y ← c·y − s·x for every pair (x, y) taken `stride` apart from `first`.
void rotate(std::span<float> m, std::size_t first_x, std::size_t first_y, std::size_t step, std::size_t count,
            float c, float s) {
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
        omnar::fatal("invariant: T and Q hold n·n values", omnar::cat("n ", n, ", t ", t.size(), ", q ", q.size()));
    std::size_t a = 0;
    while (a + 1 < n) {
        const std::size_t b = a + 1;
        const float e = t[b * n + a];
        if (e == 0.0f) {
            a += 1;
            continue;
        }
        const float p = t[a * n + a], f = t[a * n + b], r = t[b * n + b];
        const float disc = (f * 4.0f) * e + (p - r) * (p - r);
        if (!(disc < 0.0f)) {  // a NaN discriminant is treated as real
            // The eigenvalue nearer p and an eigenvector (x, y) for it.
            const float root = p - r < 0.0f ? -std::sqrt(disc) : std::sqrt(disc);
            const float lambda = (root + (p + r)) * 0.5f;
            float x, y;
            if (std::abs(f) >= std::abs(lambda - r)) {
                x = f;
                y = lambda - p;
            } else {
                x = lambda - r;
                y = e;
            }
            const float o = y * y + x * x;
            if (o > 0.0f) {
                const float c = x / std::sqrt(o), s = y / std::sqrt(o);
                rotate(t, a * n, b * n, 1, n, c, s);  // rows a and b of T
                rotate(t, a, b, n, n, c, s);          // columns a and b of T
                rotate(q, a, b, n, n, c, s);          // columns a and b of Q
                t[b * n + a] = 0.0f;
            }
        }
        a += 2;
    }
}

}  // namespace standardize
}  // namespace schur
}  // namespace omnar_ops
