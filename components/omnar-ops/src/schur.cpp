// The real Schur form and the eigenvalue read-out: symmetric permutations that isolate the
// eigenvalues the matrix's zeros already show, the Hessenberg reduction and the Francis
// iteration of the rest, then the standard form of the 2 × 2 blocks (applied to T and Q for the
// Schur form, only read for the eigenvalues).
//
// Reducing a triangular or permuted triangular matrix would mix rows whose zeros had isolated
// its eigenvalues and leave them with rounding errors (even imaginary parts); permuting moves
// values without rounding, so those eigenvalues stay exact. A matrix with nothing to isolate
// (every dense one) takes the same path as without the search.
#include "omnar_ops/schur.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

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

namespace {

// Rows and columns i and j of the row-major n × n matrix `a` exchanged.
void swap_symmetrically(std::span<float> a, std::size_t n, std::size_t i, std::size_t j) {
    if (i == j) return;
    std::swap_ranges(a.begin() + i * n, a.begin() + (i + 1) * n, a.begin() + j * n);
    for (std::size_t r = 0; r < n; ++r) std::swap(a[r * n + i], a[r * n + j]);
}

// The matrix after eigenvalue isolation: Pᵀ·A·P in `a`, with row and column i of it row and
// column order[i] of A, and the window lo..end − 1 still to reduce. Rows from `end` on and
// columns before `lo` are zero below the diagonal. `q` is filled by the reduction.
struct Isolated {
    std::vector<float> a;
    std::vector<std::size_t> order;
    std::size_t lo = 0, end = 0;
    std::vector<float> q;
};

// Rows isolated from the bottom of the window, searched bottom-up so that a triangular or
// diagonal matrix needs no exchange and keeps its order, then columns isolated from the top,
// searched top-down; each search starts again after every exchange. A row (column) is isolated
// when its entries off the diagonal within the window are all zero: the counts of nonzero ones
// follow the rows (columns) through the exchanges and drop as the window shrinks, so each
// search is a scan for a zero count rather than of the matrix.
Isolated isolate_eigenvalues(std::vector<float> a, std::size_t n) {
    Isolated out{std::move(a), std::vector<std::size_t>(n), 0, n, {}};
    std::iota(out.order.begin(), out.order.end(), std::size_t{0});
    const auto at = [&](std::size_t i, std::size_t j) { return out.a[i * n + j]; };
    std::vector<std::size_t> nonzeros(n, 0);
    const auto exchange = [&](std::size_t i, std::size_t j) {
        swap_symmetrically(out.a, n, i, j);
        std::swap(out.order[i], out.order[j]);
        std::swap(nonzeros[i], nonzeros[j]);
    };
    const auto isolated = [&](std::size_t i) { return nonzeros[i] == 0; };

    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) nonzeros[i] += j != i && at(i, j) != 0.0f;
    for (;;) {
        std::size_t i = out.end;
        while (i > out.lo && !isolated(i - 1)) --i;
        if (i == out.lo) break;
        exchange(i - 1, out.end - 1);
        out.end -= 1;  // column `end` leaves the window
        for (std::size_t r = out.lo; r < out.end; ++r) nonzeros[r] -= at(r, out.end) != 0.0f;
    }

    std::fill(nonzeros.begin(), nonzeros.end(), 0);
    for (std::size_t r = out.lo; r < out.end; ++r)
        for (std::size_t j = out.lo; j < out.end; ++j) nonzeros[j] += j != r && at(r, j) != 0.0f;
    for (;;) {
        std::size_t j = out.lo;
        while (j < out.end && !isolated(j)) ++j;
        if (j == out.end) break;
        exchange(j, out.lo);
        out.lo += 1;  // row lo − 1 leaves the window
        for (std::size_t c = out.lo; c < out.end; ++c) nonzeros[c] -= at(out.lo - 1, c) != 0.0f;
    }
    return out;
}

// The Hessenberg form of a view found square, finite and in the scaling range, with what was
// isolated left upper triangular around the reduced window; Q (when accumulated) is the
// permutation times the reduction's. Orders below 3 go to the iteration and the standard form
// as they are: those treat a triangular 2 × 2 matrix exactly.
template <bool AccumulateQ>
omnar::Result<Isolated> isolate_and_reduce(const omnar::ArrayView& view, std::size_t n) {
    std::vector<float> a = working_copy(view);
    TRY(require_finite(a, "Hessenberg input contains a non-finite value"));
    Isolated iso =
        n < 3 ? Isolated{std::move(a), {}, 0, n, {}} : isolate_eigenvalues(std::move(a), n);
    if constexpr (AccumulateQ) {
        iso.q.assign(n * n, 0.0f);
        for (std::size_t i = 0; i < n; ++i)
            iso.q[(iso.order.empty() ? i : iso.order[i]) * n + i] = 1.0f;
    }
    hessenberg::reduce::reduce_window<AccumulateQ>(iso.a, iso.q, n, iso.lo, iso.end);
    return iso;
}

}  // namespace

omnar::Result<RealSchur> schur(const omnar::ArrayView& view) {
    auto order = TRY(require_square(view));
    const std::size_t n = order;
    if (n == 0) return RealSchur{};
    if (const auto scaled = scaling::scaled_copy(view, scaling::reduction_range(n))) {
        auto result = schur(scaled->matrix.view());
        if (result) scaling::scale(result->t_values, -scaled->exponent);
        return result;
    }
    auto reduced = TRY(isolate_and_reduce<true>(view, n));
    RealSchur result{std::move(reduced.q), std::move(reduced.a), n};
    TRY(francis::run_window<true>(result.t_values, result.q_values, n, reduced.lo, reduced.end));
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
    auto reduced = TRY(isolate_and_reduce<false>(view, n));
    std::vector<float>& t = reduced.a;
    TRY(francis::run_window<false>(t, {}, n, reduced.lo, reduced.end));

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
