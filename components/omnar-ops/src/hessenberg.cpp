// Hessenberg reduction on a row-major working copy: step k reflects the part of column k below
// the subdiagonal, from the left with row-wise axpys and from the right with one dot product
// and one axpy per row (of the matrix and, when accumulated, of Q).
//
// Every row is reflected from the right on its own, so the order of rows is free. Step k first
// gathers the left sums over rows k + 1.. (the reflector's combination of them), then finishes
// each of those rows at once, left and right, while it is in cache. Rows 0..k are read by no
// later step: they wait, and so do all rows of Q, until the reduction ends, when they take
// their reflections a block of rows at a time, each reflector streaming past once per block
// instead of the whole matrix streaming past once per reflector.
#include "omnar_ops/hessenberg.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/expected.hpp"
#include "omnar_ops/reflector.hpp"
#include "omnar_ops/scalar.hpp"
#include "omnar_ops/scaling.hpp"
#include "omnar_ops/working_copy.hpp"
#include "reflector_gather.hpp"

namespace omnar_ops::hessenberg {

using S = Scalar<float>;

omnar::Result<std::size_t> validate_square(std::size_t rows, std::size_t cols) {
    if (rows != cols)
        return std::unexpected(omnar::OmnarError(omnar::ShapeMismatch{{rows, cols}, {rows, rows}}));
    return rows;
}

namespace reduce {

namespace {

// Rows reflected together by the waiting reflections: small enough to stay in the L1 cache.
constexpr std::size_t rows_per_block = 4;

using Reflectors = std::vector<std::optional<Reflector>>;  // step k's, absent when skipped

// row ← row·H for the part of a row from column k + 1 on, as long as v.
void reflect_row(std::span<float> row, const Reflector& h) {
    row = row.first(h.v.size());
    const float d = S::dot_slice(row, h.v);
    S::axpy_slice(-(d * h.beta), h.v, row);
}

// The left sums of step k: beta·vᵀ·A over the reflector's rows from k + 1 on and columns k..,
// as the first half of householder::apply_left forms them.
void left_sums(std::span<const float> a, std::size_t n, std::size_t k, const Reflector& h,
               std::vector<float>& sums) {
    sums.assign(n - k, 0.0f);
    for (std::size_t i = 0; i < h.v.size(); ++i)
        S::axpy_slice(h.v[i], a.subspan((k + 1 + i) * n + k, n - k), sums);
    for (float& t : sums) t *= h.beta;
}

// The reflector's rows after step k: each takes its left update from the sums, then its right
// reflection.
void reflect_active_rows(std::span<float> a, std::size_t n, std::size_t k, const Reflector& h,
                         std::span<const float> sums) {
    for (std::size_t i = 0; i < h.v.size(); ++i) {
        const auto row = a.subspan((k + 1 + i) * n + k, n - k);
        S::axpy_slice(-h.v[i], sums, row);
        reflect_row(row.subspan(1), h);
    }
}

// The right reflections rows waited for: row r takes those of steps first_step(r).. in order.
// Steps come in order of k and each reflects the columns from k + 1 as far as its v reaches.
template <class FirstStep>
void reflect_waiting_rows(std::span<float> a, std::size_t n, std::size_t rows,
                          const Reflectors& reflectors, FirstStep first_step) {
    for (std::size_t r0 = 0; r0 < rows; r0 += rows_per_block) {
        const std::size_t r1 = std::min(rows, r0 + rows_per_block);
        for (std::size_t k = first_step(r0); k < reflectors.size(); ++k) {
            if (!reflectors[k]) continue;
            for (std::size_t r = r0; r < r1; ++r)
                if (first_step(r) <= k) reflect_row(a.subspan(r * n + k + 1), *reflectors[k]);
        }
    }
}

}  // namespace

template <bool AccumulateQ>
void reduce_window(std::span<float> a, std::span<float> q, std::size_t n, std::size_t lo,
                   std::size_t end) {
    Reflectors reflectors(n > 2 ? n - 2 : 0);
    std::vector<float> sums;
    sums.reserve(n);
    GatherBuffer column;
    for (std::size_t k = lo; k + 2 < end; ++k) {
        auto h = householder::reflector(column.gather(a, (k + 1) * n + k, n, end - k - 1));
        if (!h) continue;  // already zero below the subdiagonal
        // The subdiagonal keeps what the left application computes; the residue below it is
        // cleared at the end.
        left_sums(a, n, k, h->reflector, sums);
        reflect_active_rows(a, n, k, h->reflector, sums);
        reflectors[k] = std::move(h->reflector);
    }
    // Row r of A waited from step max(r, lo) on; every row of Q from the first. Rows from `end`
    // on are zero in the window's columns.
    reflect_waiting_rows(a, n, end, reflectors, [lo](std::size_t r) { return std::max(r, lo); });
    if constexpr (AccumulateQ)
        reflect_waiting_rows(q, n, n, reflectors, [](std::size_t) { return std::size_t{0}; });
    for (std::size_t i = 1; i < n; ++i) {
        const bool window_row = i > lo && i < end;
        for (std::size_t j = 0; j + (window_row ? 1 : 0) < i; ++j) a[i * n + j] = 0.0f;
    }
}

template void reduce_window<true>(std::span<float>, std::span<float>, std::size_t, std::size_t,
                                  std::size_t);
template void reduce_window<false>(std::span<float>, std::span<float>, std::size_t, std::size_t,
                                   std::size_t);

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
    reduce_window<AccumulateQ>(a, q, n, 0, n);
    return HessenbergReduction{std::move(a), std::move(q), n};
}

template omnar::Result<HessenbergReduction> reduce_to_hessenberg<true>(const omnar::ArrayView&);
template omnar::Result<HessenbergReduction> reduce_to_hessenberg<false>(const omnar::ArrayView&);

}  // namespace reduce

omnar::Result<HessenbergDecomposition> hessenberg(const omnar::ArrayView& view) {
    auto n = TRY(validate_square(view.shape()[0], view.shape()[1]));
    if (const auto scaled = scaling::scaled_copy(view, scaling::reduction_range(n))) {
        auto result = hessenberg(scaled->matrix.view());
        if (result) scaling::scale(result->h.storage(), -scaled->exponent);
        return result;
    }
    auto reduced = TRY(reduce::reduce_to_hessenberg<true>(view));
    auto q = matrix_from_vec(n, n, std::move(reduced.q), "Q shape matches storage");
    auto h = matrix_from_vec(n, n, std::move(reduced.h), "H shape matches storage");
    return HessenbergDecomposition{std::move(q), std::move(h)};
}

}  // namespace omnar_ops::hessenberg
