// The real Schur form and the eigenvalue read-out: the Hessenberg reduction, the Francis
// iteration, then the standard form of the 2 × 2 blocks (applied to T and Q for the Schur form,
// only read for the eigenvalues).
#include "omnar_ops/schur.hpp"

#include <cmath>
#include <utility>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"
#include "omnar_ops/hessenberg.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"
#include "schur_block.hpp"

namespace omnar_ops {

omnar::Array<2> RealSchur::q() const {
    return matrix_from_vec(n, n, q_values, "Q shape matches storage");
}

omnar::Array<2> RealSchur::t() const {
    return matrix_from_vec(n, n, t_values, "T shape matches storage");
}

namespace schur {

omnar::Result<RealSchur> schur(const omnar::ArrayView& view) {
    auto order = TRY(require_square(view));
    const std::size_t n = order;
    if (n == 0) return RealSchur{};
    if (const auto scaled = scaling::scaled_copy(view, scaling::reduction_range(n))) {
        auto result = schur(scaled->matrix.view());
        if (result) scaling::scale(result->t_values, -scaled->exponent);
        return result;
    }
    auto hess = TRY(hessenberg::hessenberg(view));
    RealSchur result{std::move(hess).q.into_storage(), std::move(hess).h.into_storage(), n};
    TRY(francis::run<true>(result.t_values, result.q_values, n));
    standardize::standardize(result.t_values, result.q_values, n);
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
    auto reduced = TRY(hessenberg::reduce::reduce_to_hessenberg<false>(view));
    std::vector<float>& t = reduced.h;
    TRY(francis::run<false>(t, {}, n));

    values.reserve(n);
    for (std::size_t i = 0; i < n;) {
        if (i + 1 < n && t[(i + 1) * n + i] != 0.0f) {
            const auto block = standardize::standard_block(
                t[i * n + i], t[i * n + i + 1], t[(i + 1) * n + i], t[(i + 1) * n + i + 1]);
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

namespace standardize {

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

}  // namespace standardize
}  // namespace schur
}  // namespace omnar_ops
