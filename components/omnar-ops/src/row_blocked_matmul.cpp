// The blocked body of the general matrix-product route: blocks of rows of c += a·b, through
// the tiled SIMD kernel when all three operands are dense row-major, otherwise through the
// batched or the plain row-wise axpy kernels with up to 4 columns of a packed on the stack.
#include <algorithm>

#include "checked_span.hpp"
#include "omnar_ops/matrix.hpp"
#include "omnar_ops/scalar.hpp"

namespace omnar_ops::matrix {

namespace {
constexpr std::size_t PANEL_COLUMNS = 4;  // columns of a packed per batched step
}  // namespace

template <std::size_t BlockRows>
void row_blocked_matmul(std::span<const float> a, std::span<const float> b, std::span<float> c,
                        std::size_t lo, std::size_t hi, const MatmulDims& d) {
    using S = Scalar<float>;
    using detail::checked_at;
    using detail::checked_subspan;
    using detail::element_index;
    if (lo >= hi) return;
    const auto k = static_cast<std::int64_t>(d.k), n = static_cast<std::int64_t>(d.n);
    const auto [as0, as1] = d.a_strides;
    const auto [bs0, bs1] = d.b_strides;
    const auto [cs0, cs1] = d.out_strides;
    const bool dense = as1 == 1 && as0 == k && bs1 == 1 && bs0 == n && cs1 == 1 && cs0 == n;
    const bool batched = d.m >= 128 && cs0 >= n && bs0 == n && d.k != 0;

    for (std::size_t r0 = lo; r0 < hi; r0 += BlockRows) {
        const std::size_t g = std::min(BlockRows, hi - r0);
        const auto c_block = [&] {  // g rows of c from row r0
            return checked_subspan(c, element_index(d.out_offset, d.out_strides, r0, 0),
                                   (g - 1) * static_cast<std::uint64_t>(cs0) + d.n);
        };
        if (dense) {
            S::tiled_gemm(checked_subspan(a, d.a_offset + r0 * d.k, g * d.k),
                          checked_subspan(b, d.b_offset, d.k * d.n),
                          checked_subspan(c, d.out_offset + r0 * d.n, g * d.n), g, d.n, d.k);
        } else if (batched) {
            for (std::uint64_t l = 0; l < d.k; l += PANEL_COLUMNS) {
                const std::size_t w = std::min<std::uint64_t>(PANEL_COLUMNS, d.k - l);
                float panel[PANEL_COLUMNS * BlockRows] = {};
                for (std::size_t t = 0; t < w; ++t)
                    for (std::size_t i = 0; i < g; ++i)
                        panel[t * g + i] =
                            checked_at(a, element_index(d.a_offset, d.a_strides, r0 + i, l + t));
                S::axpy_rows_batch(std::span<const float>(panel, w * g),
                                   checked_subspan(b, d.b_offset + l * d.n, w * d.n), c_block(),
                                   static_cast<std::uint64_t>(cs0), g, w, d.n);
            }
        } else if (d.k != 0) {
            for (std::uint64_t l = 0; l < d.k; ++l) {
                const auto b_row =
                    checked_subspan(b, element_index(d.b_offset, d.b_strides, l, 0), d.n);
                if (cs0 < n) {
                    // Overlapping output rows: one axpy per row, in order, zero coefficients
                    // skipped.
                    for (std::size_t r = r0; r < r0 + g; ++r) {
                        const float x = checked_at(a, element_index(d.a_offset, d.a_strides, r, l));
                        if (x == 0.0f) continue;
                        S::axpy_slice(
                            x, b_row,
                            checked_subspan(c, element_index(d.out_offset, d.out_strides, r, 0),
                                            d.n));
                    }
                } else {
                    float column[BlockRows] = {};
                    for (std::size_t i = 0; i < g; ++i)
                        column[i] =
                            checked_at(a, element_index(d.a_offset, d.a_strides, r0 + i, l));
                    S::axpy_rows(std::span<const float>(column, g), b_row, c_block(),
                                 static_cast<std::uint64_t>(cs0), g, d.n);
                }
            }
        }
    }
}

template void row_blocked_matmul<32>(std::span<const float>, std::span<const float>,
                                     std::span<float>, std::size_t, std::size_t, const MatmulDims&);

}  // namespace omnar_ops::matrix
