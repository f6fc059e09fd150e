// The slow paths of Scalar<float>: what runs after a SIMD kernel refused its extents.
//
// The kernels refuse only extents that these paths test again, so for the calls this system
// makes they never run. Each path either writes nothing or stops with a fatal assertion
// before its first access beyond an operand; none reads or writes out of bounds. Arithmetic
// here is float with separately rounded products and sums, in the index order given.
#include "omnar_ops/scalar.hpp"

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "checked_span.hpp"

namespace omnar_ops::scalar_fallback {

using detail::checked_at;
using detail::checked_subspan;

namespace {

// a·b and a·b + c in 64 bits, or nothing when they overflow.
bool product_fits(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}
bool product_sum_fits(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t& out) {
    return product_fits(a, b, out) && !__builtin_add_overflow(out, c, &out);
}

}  // namespace

void unequal_lengths(const char* message, std::size_t left, std::size_t right) {
    base::fatal(message, base::cat("left ", left, ", right ", right));
}

void axpy_rows(std::span<const float> alphas, std::span<const float> x, std::span<float> y,
               std::uint64_t y_stride, std::uint64_t rows, std::uint64_t cols) {
    std::uint64_t needed = 0;
    if (rows == 0 || cols == 0 || !product_sum_fits(rows - 1, y_stride, cols, needed)) return;
    if (alphas.size() < rows || x.size() < cols || y_stride < cols || y.size() < needed) return;
    for (std::uint64_t r = 0; r < rows; ++r)
        Scalar<float>::axpy_slice(alphas[r], x, y.subspan(r * y_stride, cols));
}

void axpy_rows_batch(std::span<const float> a, std::span<const float> b, std::span<float> c,
                     std::uint64_t c_stride, std::uint64_t rows, std::uint64_t k,
                     std::uint64_t cols) {
    std::uint64_t a_len = 0;
    std::uint64_t b_len = 0;
    if (rows == 0 || k == 0 || cols == 0 || !product_fits(rows, k, a_len) ||
        !product_fits(k, cols, b_len) || b_len > b.size())
        return;
    std::uint64_t c_len = 0;
    const bool c_valid =
        product_sum_fits(rows - 1, c_stride, cols, c_len) && c_len <= c.size() && c_stride >= cols;
    for (std::uint64_t l = 0; l < k; ++l) {
        const auto alphas = checked_subspan(a, l * rows, rows);
        const auto x = b.subspan(l * cols, cols);
        if (!c_valid) continue;
        for (std::uint64_t i = 0; i < rows; ++i)
            Scalar<float>::axpy_slice(alphas[i], x, c.subspan(i * c_stride, cols));
    }
}

void gemv_strided(std::span<const float> a, std::span<const float> x, std::span<float> y,
                  std::uint64_t rows, std::uint64_t cols, std::uint64_t stride) {
    // What a short x or y leads to is open; stopping keeps every access in bounds.
    base::fatal_unless(x.size() >= cols && y.size() >= rows,
                       "gemv_strided: x or y shorter than the matrix");
    for (std::uint64_t i = 0; i < rows; ++i) {
        std::uint64_t start = 0;
        if (!product_fits(i, stride, start)) [[unlikely]]
            base::fatal("range start index out of range for slice");
        const auto row = checked_subspan(a, start, cols);
        float s = 0.0f;
        for (std::uint64_t j = 0; j < cols; ++j) s = s + row[j] * x[j];
        y[i] = s + y[i];
    }
}

void gemv_transpose_strided(std::span<const float> a, std::span<const float> x, std::span<float> y,
                            std::uint64_t rows, std::uint64_t cols, std::uint64_t stride) {
    base::fatal_unless(x.size() >= rows && y.size() >= cols,
                       "gemv_transpose_strided: x or y shorter than the matrix");
    for (std::uint64_t i = 0; i < rows; ++i) {
        std::uint64_t start = 0;
        if (!product_fits(i, stride, start)) [[unlikely]]
            base::fatal("range start index out of range for slice");
        const auto row = checked_subspan(a, start, cols);
        for (std::uint64_t j = 0; j < cols; ++j) y[j] = row[j] * x[i] + y[j];
    }
}

void tiled_gemm(std::span<const float> a, std::span<const float> b, std::span<float> c,
                std::uint64_t m, std::uint64_t n, std::uint64_t k) {
    // Products modulo 2^64, as the kernel's own first tests take them.
    if (c.size() < m * n || b.size() < k * n || m == 0 || n == 0 || k == 0 || a.size() < m * k)
        return;
    // Reached only when a product overflowed: the loop stops at its first access past an operand.
    for (std::uint64_t i = 0; i < m; ++i) {
        for (std::uint64_t j = 0; j < k; ++j) {
            const float x = checked_at(a, i * k + j);
            if (x == 0.0f) continue;
            for (std::uint64_t t = 0; t < n; ++t)
                checked_at(c, i * n + t) = checked_at(b, j * n + t) * x + checked_at(c, i * n + t);
        }
    }
}

}  // namespace omnar_ops::scalar_fallback
