// Hessenberg reduction on a row-major working copy: step k reflects the part of column k below
// the subdiagonal, from the left with row-wise axpys and from the right with one dot product
// and one axpy per row (of the matrix and, when accumulated, of Q).
#include "omnar_ops/hessenberg.hpp"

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
