/*
 * Decides from lengths and dimensions alone whether a kernel's operands are large enough, without
 * touching their data. Each check works out the smallest length an operand needs and compares it
 * with the length given. Sizes are computed in 64 bits with overflow detection, and one that does
 * not fit counts as a failure, so a wrapped product cannot pass as a small requirement.
 */
#include "vastro_simd_core/extents.hpp"

#include <optional>

namespace vastro_simd_core {
namespace {

constexpr KernelStatus status_of(bool ok) {
    return ok ? KernelStatus::Done : KernelStatus::Refused;
}

// An empty result means the product does not fit in 64 bits; callers test for it before
// dereferencing.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
    return product;
}

// Elements a strided matrix reaches: (rows - 1) * stride + cols, 0 for no rows.
std::optional<std::uint64_t> strided_extent(std::uint64_t rows, std::uint64_t cols,
                                            std::uint64_t stride) {
    // Must come before rows - 1, which would wrap for zero rows.
    if (rows == 0) return 0;
    const auto offset = checked_mul(rows - 1, stride);
    std::uint64_t extent;
    // The last row counts only its cols elements, not a full stride: 3 rows of 4 at stride 10 need
    // 2 * 10 + 4 = 24. The sum can overflow even when the product fits.
    if (!offset || __builtin_add_overflow(*offset, cols, &extent)) return std::nullopt;
    return extent;
}

}  // namespace

KernelStatus check_lengths_equal(std::uint64_t a_len, std::uint64_t b_len) {
    return status_of(a_len == b_len);
}

KernelStatus check_tiled_gemm_dimensions(std::uint64_t a_len, std::uint64_t b_len,
                                         std::uint64_t c_len, std::uint64_t m, std::uint64_t n,
                                         std::uint64_t k) {
    // No dimension gets an early exit: with m = 0 the needs of A and C drop to 0, but B must still
    // hold k * n elements.
    const auto mk = checked_mul(m, k);
    const auto kn = checked_mul(k, n);
    const auto mn = checked_mul(m, n);
    return status_of(mk && kn && mn && a_len >= *mk && b_len >= *kn && c_len >= *mn);
}

KernelStatus check_gemv_dimensions(std::uint64_t a_len, std::uint64_t x_len, std::uint64_t y_len,
                                   std::uint64_t rows, std::uint64_t cols, std::uint64_t stride) {
    const auto needed = strided_extent(rows, cols, stride);
    // needed is tested first so that it is dereferenced only when it holds a value. With no rows A
    // may be empty, yet stride >= cols and x_len >= cols still apply.
    return status_of(needed && stride >= cols && a_len >= *needed && x_len >= cols &&
                     y_len >= rows);
}

KernelStatus check_gemv_t_dimensions(std::uint64_t a_len, std::uint64_t x_len, std::uint64_t y_len,
                                     std::uint64_t rows, std::uint64_t cols, std::uint64_t stride) {
    const auto needed = strided_extent(rows, cols, stride);
    // A is measured as in the untransposed check; only the vectors trade places.
    return status_of(needed && stride >= cols && a_len >= *needed && x_len >= rows &&
                     y_len >= cols);
}

KernelStatus check_axpy_rows_extents(std::uint64_t alphas_len, std::uint64_t x_len,
                                     std::uint64_t y_len, std::uint64_t y_stride,
                                     std::uint64_t rows, std::uint64_t cols) {
    // Unlike the two checks above, an empty shape succeeds before the stride or any length is
    // looked at.
    if (rows == 0 || cols == 0) return KernelStatus::Done;
    const auto needed = strided_extent(rows, cols, y_stride);
    return status_of(needed && y_stride >= cols && alphas_len >= rows && x_len >= cols &&
                     y_len >= *needed);
}

KernelStatus check_strided_product_extents(std::uint64_t a_len, std::uint64_t b_len,
                                           std::uint64_t c_len, std::uint64_t m, std::uint64_t n,
                                           std::uint64_t k, std::uint64_t lda, std::uint64_t ldb,
                                           std::uint64_t ldc) {
    // With k = 0, A still needs (m - 1) * lda elements, while B, having no rows, needs none.
    const auto a_needed = strided_extent(m, k, lda);
    const auto b_needed = strided_extent(k, n, ldb);
    const auto c_needed = strided_extent(m, n, ldc);
    return status_of(a_needed && b_needed && c_needed && lda >= k && ldb >= n && ldc >= n &&
                     a_len >= *a_needed && b_len >= *b_needed && c_len >= *c_needed);
}

BatchExtents check_axpy_rows_batch_extents(std::uint64_t a_len, std::uint64_t b_len,
                                           std::uint64_t c_len, std::uint64_t c_stride,
                                           std::uint64_t rows, std::uint64_t k,
                                           std::uint64_t cols) {
    // Emptiness is decided first, so an empty batch is never reported as an error, whatever its
    // lengths.
    if (rows == 0 || k == 0 || cols == 0) return {.error = false, .empty = true};
    const auto rows_k = checked_mul(rows, k);
    const auto k_cols = checked_mul(k, cols);
    const auto c_needed = strided_extent(rows, cols, c_stride);
    const bool fits = rows_k && k_cols && c_needed;
    // The !fits term must stay first, because later terms dereference the optionals. Rows 3, k 2,
    // cols 3 and c_stride 10 ask for 6, 6 and 23 elements.
    const bool error =
        !fits || a_len < *rows_k || b_len < *k_cols || c_stride < cols || c_len < *c_needed;
    return {.error = error, .empty = false};
}

KernelStatus check_wide_sums_extents(std::uint64_t a_mantissa_len, std::uint64_t a_exponent_len,
                                     std::uint64_t a_stride, std::uint64_t b_mantissa_len,
                                     std::uint64_t b_exponent_len, std::uint64_t b_stride,
                                     std::uint64_t out_mantissa_len, std::uint64_t out_exponent_len,
                                     std::uint64_t out_stride, std::uint64_t rows,
                                     std::uint64_t width, std::uint64_t k0, std::uint64_t k1,
                                     std::uint64_t max_rows) {
    if (rows == 0 || width == 0) return KernelStatus::Done;
    // A is measured up to k1, not k1 - k0, so raising k0 does not lower the length required.
    const auto a_needed = strided_extent(rows, k1, a_stride);
    const auto b_needed = strided_extent(k1, width, b_stride);
    const auto out_needed = strided_extent(rows, width, out_stride);
    // Mantissa and exponent lengths must match exactly, which lets the mantissa comparison alone
    // cover both arrays.
    return status_of(rows <= max_rows && k0 <= k1 && a_needed && b_needed && out_needed &&
                     a_stride >= k1 && b_stride >= width && out_stride >= width &&
                     a_mantissa_len == a_exponent_len && b_mantissa_len == b_exponent_len &&
                     out_mantissa_len == out_exponent_len && a_mantissa_len >= *a_needed &&
                     b_mantissa_len >= *b_needed && out_mantissa_len >= *out_needed);
}

}  // namespace vastro_simd_core
