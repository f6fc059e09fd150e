// The host matrix product: validation, the choice of route, the routes themselves and the
// split of large products over the process-wide executor.
//
// Every route writes disjoint rows per chunk and only reads a and b, so chunks need no locks.
// Validation runs before the first write: an error always leaves the output unchanged.
#include "omnar_ops/matrix.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "checked_span.hpp"
#include "executor_chunks.hpp"
#include "omnar_ops/scalar.hpp"

namespace omnar_ops::matrix {

namespace {

using S = Scalar<float>;
using detail::checked_at;
using detail::checked_subspan;
using detail::element_index;

constexpr std::uint64_t SERIAL_ROWS = 64;        // fewer rows than this stay on the calling thread
constexpr std::uint64_t SERIAL_WORK = 1u << 18;  // and so do fewer multiply-adds than this
constexpr std::size_t ROW_CHUNK = 4;             // rows per chunk of the dot, outer and cc routes
constexpr std::size_t BLOCK_ROWS = 32;           // rows per block of the blocked route
constexpr std::size_t INLINE_CHUNKS = 16;        // fewer chunks run in order on the caller

std::size_t chunk_count(std::uint64_t rows, std::size_t per_chunk) {
    return (rows + per_chunk - 1) / per_chunk;
}

// The dot, outer and cc routes: a handful of chunks is not worth waking the workers.
template <class Body>
void run_row_chunks(std::size_t chunks, const Body& body) {
    detail::run_chunks(detail::Split::ranges, chunks >= INLINE_CHUNKS, chunks, body);
}

// Sets the m × n output to +0.0.
void clear_output(std::span<float> out, const MatmulDims& d) {
    const auto [s0, s1] = d.out_strides;
    if (s1 != 1) {
        for (std::uint64_t i = 0; i < d.m; ++i)
            for (std::uint64_t j = 0; j < d.n; ++j)
                checked_at(out, element_index(d.out_offset, d.out_strides, i, j)) = 0.0f;
    } else if (s0 != static_cast<std::int64_t>(d.n)) {
        for (std::uint64_t i = 0; i < d.m; ++i) {
            const auto row =
                checked_subspan(out, element_index(d.out_offset, d.out_strides, i, 0), d.n);
            std::fill(row.begin(), row.end(), 0.0f);
        }
    } else {
        const auto all = checked_subspan(out, d.out_offset, d.m * d.n);
        std::fill(all.begin(), all.end(), 0.0f);
    }
}

// Dot route: a row-major, b column-major, out row-major. Every element is assigned.
void dot_rows(std::span<const float> a, std::span<const float> b, std::span<float> out,
              const MatmulDims& d, std::uint64_t lo, std::uint64_t hi) {
    for (std::uint64_t i = lo; i < hi; ++i) {
        const auto row = checked_subspan(a, d.a_offset + i * d.k, d.k);
        for (std::uint64_t j = 0; j < d.n; ++j) {
            const auto column = checked_subspan(b, d.b_offset + j * d.k, d.k);
            checked_at(out, d.out_offset + i * d.n + j) = S::dot_slice(row, column);
        }
    }
}

// Outer and cc routes: row i of out += a[i, l]·row l of b, zero coefficients skipped; a is
// read column-major (outer) or row-major (cc).
void axpy_rows_of(std::span<const float> a, std::span<const float> b, std::span<float> out,
                  const MatmulDims& d, bool a_column_major, std::uint64_t lo, std::uint64_t hi) {
    if (d.k == 0) return;
    for (std::uint64_t i = lo; i < hi; ++i) {
        const auto out_row = checked_subspan(out, d.out_offset + i * d.n, d.n);
        for (std::uint64_t l = 0; l < d.k; ++l) {
            const float x =
                checked_at(a, d.a_offset + (a_column_major ? i + l * d.m : i * d.k + l));
            if (x == 0.0f) continue;
            S::axpy_slice(x, checked_subspan(b, d.b_offset + l * d.n, d.n), out_row);
        }
    }
}

// General route, one row: through the strides, axpys along contiguous rows where possible.
void strided_row(std::span<const float> a, std::span<const float> b, std::span<float> out,
                 const MatmulDims& d, std::uint64_t i) {
    const bool unit_columns = d.b_strides[1] == 1 && d.out_strides[1] == 1;
    for (std::uint64_t l = 0; l < d.k; ++l) {
        const float x = checked_at(a, element_index(d.a_offset, d.a_strides, i, l));
        if (x == 0.0f) continue;
        if (unit_columns) {
            S::axpy_slice(
                x, checked_subspan(b, element_index(d.b_offset, d.b_strides, l, 0), d.n),
                checked_subspan(out, element_index(d.out_offset, d.out_strides, i, 0), d.n));
        } else {
            for (std::uint64_t j = 0; j < d.n; ++j) {
                float& y = checked_at(out, element_index(d.out_offset, d.out_strides, i, j));
                y = checked_at(b, element_index(d.b_offset, d.b_strides, l, j)) * x + y;
            }
        }
    }
}

omnar::Result<void> general_route(const omnar::ArrayView& a, const omnar::ArrayView& b,
                                  omnar::ArrayViewMut out, bool parallel) {
    // Strided or mixed operands are copied to row-major form rather than computed strided.
    std::optional<omnar::Array<2>> a_copy, b_copy;
    if (!a.layout().is_c_contiguous()) a_copy = a.to_contiguous();
    if (!b.layout().is_c_contiguous()) b_copy = b.to_contiguous();
    const omnar::ArrayView a2 = a_copy ? a_copy->view() : a;
    const omnar::ArrayView b2 = b_copy ? b_copy->view() : b;
    auto dims = TRY(validate_matmul(a2, b2, out));
    const MatmulDims d = dims;
    clear_output(out.data(), d);
    const auto ad = a2.data(), bd = b2.data();
    const auto od = out.data();
    const bool blocked = d.out_strides[1] == 1 && d.n != 0 && d.k != 0 && d.b_strides[1] == 1;
    if (parallel) {
        if (blocked) {
            const std::size_t chunks = chunk_count(d.m, BLOCK_ROWS);
            detail::run_chunks(detail::Split::ranges, true, chunks, [ad, bd, od, d](std::size_t c) {
                row_blocked_matmul<BLOCK_ROWS>(
                    ad, bd, od, c * BLOCK_ROWS,
                    std::min<std::uint64_t>(c * BLOCK_ROWS + BLOCK_ROWS, d.m), d);
            });
        } else {
            detail::run_chunks(detail::Split::ranges, true, d.m, [ad, bd, od, d](std::size_t i) {
                strided_row(ad, bd, od, d, i);
            });
        }
    } else if (blocked && d.m >= 2) {
        row_blocked_matmul<BLOCK_ROWS>(ad, bd, od, 0, d.m, d);
    } else if (d.m != 0 && d.k != 0) {
        for (std::uint64_t i = 0; i < d.m; ++i) strided_row(ad, bd, od, d, i);
    }
    return {};
}

}  // namespace

omnar::Result<MatmulDims> validate_matmul(const omnar::ArrayView& a, const omnar::ArrayView& b,
                                          const omnar::ArrayViewMut& out) {
    const auto [m, k] = a.shape();
    const auto [k_b, n] = b.shape();
    if (k != k_b || out.layout().shape[0] != m || out.layout().shape[1] != n)
        return std::unexpected(omnar::OmnarError(omnar::ShapeMismatch{{m, k}, {k_b, n}}));
    for (const auto& [layout, len] :
         {std::pair{a.layout(), a.data().size()}, std::pair{b.layout(), b.data().size()},
          std::pair{out.layout(), out.data().size()}}) {
        TRY(layout.validate(len));
    }
    if (out.layout().has_zero_stride_aliasing())
        return omnar::storage_error("matmul output layout must not contain zero-stride aliasing");
    return MatmulDims{m,
                      k,
                      n,
                      a.layout().strides,
                      b.layout().strides,
                      out.layout().strides,
                      a.layout().offset,
                      b.layout().offset,
                      out.layout().offset};
}

omnar::Result<void> route_matmul(const omnar::ArrayView& a, const omnar::ArrayView& b,
                                 omnar::ArrayViewMut out) {
    auto dims = TRY(validate_matmul(a, b, out));
    const MatmulDims d = dims;
    std::uint64_t work = 0;
    const bool parallel =
        d.m >= SERIAL_ROWS && (__builtin_mul_overflow(d.m, d.k, &work) ||
                               __builtin_mul_overflow(work, d.n, &work) || work >= SERIAL_WORK);
    const bool a_rows = a.layout().is_c_contiguous(), b_rows = b.layout().is_c_contiguous();
    const bool out_rows = out.layout().is_c_contiguous();
    const auto ad = a.data(), bd = b.data();
    const auto od = out.data();

    if (a_rows && b.layout().is_column_major() && out_rows) {
        const auto parallel_dot_matmul = [ad, bd, od, d](std::size_t c) {
            dot_rows(ad, bd, od, d, c * ROW_CHUNK,
                     std::min<std::uint64_t>(c * ROW_CHUNK + ROW_CHUNK, d.m));
        };
        if (parallel) {
            run_row_chunks(chunk_count(d.m, ROW_CHUNK), parallel_dot_matmul);
        } else {
            dot_rows(ad, bd, od, d, 0, d.m);
        }
        return {};
    }
    const bool outer = a.layout().is_column_major() && b_rows && out_rows;
    if (outer || (a_rows && b_rows && out_rows)) {
        if (!validate_matmul(a, b, out)) base::fatal("route_matmul validated dimensions");
        clear_output(od, d);
        // One body serves both routes: `outer` reads a column-major.
        const auto parallel_axpy_matmul = [ad, bd, od, d, outer](std::size_t c) {
            axpy_rows_of(ad, bd, od, d, outer, c * ROW_CHUNK,
                         std::min<std::uint64_t>(c * ROW_CHUNK + ROW_CHUNK, d.m));
        };
        if (parallel) {
            run_row_chunks(chunk_count(d.m, ROW_CHUNK), parallel_axpy_matmul);
        } else if (d.m != 0) {
            axpy_rows_of(ad, bd, od, d, outer, 0, d.m);
        }
        return {};
    }
    return general_route(a, b, out, parallel);
}

omnar::Result<void> matmul(const omnar::ArrayView& a, const omnar::ArrayView& b,
                           omnar::ArrayViewMut out) {
    if (out.layout().is_c_contiguous()) return route_matmul(a, b, out);
    if (out.layout().is_column_major()) {
        // (a·b)ᵀ = bᵀ·aᵀ, and outᵀ is row-major.
        omnar::Layout<2> a_t = a.layout();
        std::swap(a_t.shape[0], a_t.shape[1]);
        std::swap(a_t.strides[0], a_t.strides[1]);
        auto b_t = TRY(b.layout().transpose({1, 0}));
        auto out_t = TRY(out.layout().transpose({1, 0}));
        return route_matmul(omnar::ArrayView(b.data(), b_t), omnar::ArrayView(a.data(), a_t),
                            omnar::ArrayViewMut{out.data(), out_t});
    }
    // Any other output: compute into a row-major temporary, then copy in. The output itself is
    // checked first (storage and aliasing), since the temporary's own checks do not cover it.
    TRY(validate_matmul(a, b, out));
    auto layout = omnar::Layout<2>::c_contiguous(out.layout().shape);
    if (!layout)
        base::fatal("C-contiguous layout must construct", omnar::debug_string(layout.error()));
    std::size_t size = 0;
    if (__builtin_mul_overflow(out.layout().shape[0], out.layout().shape[1], &size))
        base::fatal("layout shape product must fit in usize");
    auto temporary = omnar::Array<2>::create(*layout, std::vector<float>(size, 0.0f));
    if (!temporary) base::fatal("Valid layout bounds", omnar::debug_string(temporary.error()));
    TRY(route_matmul(a, b, temporary->view_mut()));
    const auto [rows, cols] = out.layout().shape;
    const auto source = std::span<const float>(temporary->storage());
    for (std::size_t i = 0; i < rows; ++i) {
        if (out.layout().strides[1] == 1) {
            const auto target = checked_subspan(
                out.data(), element_index(out.layout().offset, out.layout().strides, i, 0), cols);
            std::copy_n(source.begin() + i * cols, cols, target.begin());
        } else {
            for (std::size_t j = 0; j < cols; ++j)
                checked_at(out.data(), element_index(out.layout().offset, out.layout().strides, i,
                                                     j)) = source[i * cols + j];
        }
    }
    return {};
}

}  // namespace omnar_ops::matrix
