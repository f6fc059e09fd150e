// Scalar<float>: the fatal length checks, the refused-extent paths that must leave the output
// untouched, and each method against a plain reference loop.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/scalar.hpp"

namespace {

using S = omnar_ops::Scalar<float>;

// A repeatable pattern rather than a straight ramp: with the defaults it starts 1, 0.75, 0.5,
// 0.25, 0 and then jumps to 2.25 at i = 5, where i % 5 wraps.
std::vector<float> ramp(std::size_t n, float start = 1.0f, float step = 0.25f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = start + step * static_cast<float>(i % 17) - 0.5f * static_cast<float>(i % 5);
    return v;
}

using omnar_ops_test::fatal_message;

TEST(ScalarSlices, DotOfEmptySlicesIsPositiveZero) {
    const float d = S::dot_slice({}, {});
    EXPECT_EQ(d, 0.0f);
    // The comparison above also accepts -0.0f, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(d));
}

TEST(ScalarSlices, UnequalLengthsAreFatal) {
    std::vector<float> three(3, 1.0f), four(4, 1.0f), two(2, 1.0f);
    EXPECT_EQ(fatal_message([&] { S::dot_slice(three, four); }),
              "dot_slice: a.len() != b.len(): left 3, right 4");
    EXPECT_EQ(fatal_message([&] { S::axpy_slice(1.0f, two, three); }),
              "axpy_slice: x.len() != out.len(): left 2, right 3");
    // three was the output of the refused axpy_slice, so the length check must come before any
    // write.
    EXPECT_EQ(three, std::vector<float>(3, 1.0f));
}

TEST(ScalarSlices, DotAndAxpyMatchDoubleReference) {
    for (std::size_t n : {1u, 7u, 16u, 33u, 100u}) {
        const auto a = ramp(n), b = ramp(n, -2.0f, 0.5f);
        double ref = 0.0;
        for (std::size_t i = 0; i < n; ++i) ref += double(a[i]) * double(b[i]);
        // The bound is absolute near zero and relative for large sums, so a reference that cancels
        // to almost nothing does not demand impossible precision.
        EXPECT_NEAR(S::dot_slice(a, b), ref, 1e-5 * (1.0 + std::abs(ref))) << n;

        // axpy_slice adds to what out already holds, so b is both the starting content and part of
        // the expected value.
        auto out = b;
        S::axpy_slice(-1.5f, a, out);
        for (std::size_t i = 0; i < n; ++i)
            EXPECT_FLOAT_EQ(out[i], b[i] + -1.5f * a[i]) << n << " " << i;
    }
    std::vector<float> empty;
    S::axpy_slice(2.0f, {}, empty);  // nothing to do, no assertion
}

TEST(ScalarRows, AxpyRowsMatchesReferenceAndRefusesBadExtents) {
    const std::uint64_t rows = 3, cols = 5, stride = 7;
    const auto alphas = ramp(rows, 0.5f), x = ramp(cols, 2.0f);
    // The last row carries no padding: (3 − 1) · 7 + 5 = 19 elements, the shortest y these extents
    // allow.
    const auto y0 = ramp((rows - 1) * stride + cols, -1.0f);

    auto y = y0;
    S::axpy_rows(alphas, x, y, stride, rows, cols);
    // Columns 5 and 6 are padding between rows and must keep their values; the size test ends the
    // last row at element 19.
    for (std::uint64_t r = 0; r < rows; ++r)
        for (std::uint64_t j = 0; j < stride && r * stride + j < y.size(); ++j) {
            const std::size_t at = r * stride + j;
            EXPECT_FLOAT_EQ(y[at], j < cols ? y0[at] + alphas[r] * x[j] : y0[at]);
        }

    // A stride below cols, or y one element short: refused, y untouched, no error.
    y = y0;
    S::axpy_rows(alphas, x, y, cols - 1, rows, cols);
    EXPECT_EQ(y, y0);
    auto short_y = std::vector<float>(y0.begin(), y0.end() - 1);
    const auto short_y0 = short_y;
    S::axpy_rows(alphas, x, short_y, stride, rows, cols);
    EXPECT_EQ(short_y, short_y0);
    // No rows: nothing, even with no alphas.
    S::axpy_rows({}, x, y, stride, 0, cols);
    EXPECT_EQ(y, y0);
}

TEST(ScalarRows, AxpyRowsBatchMatchesReferenceAndKZeroIsNoOp) {
    const std::uint64_t rows = 4, k = 3, cols = 6, stride = 8;
    const auto a = ramp(rows * k, 0.25f), b = ramp(k * cols, 1.0f, -0.75f);
    const auto c0 = ramp((rows - 1) * stride + cols, 3.0f);
    auto c = c0;
    S::axpy_rows_batch(a, b, c, stride, rows, k, cols);
    for (std::uint64_t i = 0; i < rows; ++i)
        for (std::uint64_t j = 0; j < cols; ++j) {
            double ref = c0[i * stride + j];
            // The two factors are laid out differently: a is stored column by column, with rows
            // elements for each l, while b is stored row by row.
            for (std::uint64_t l = 0; l < k; ++l)
                ref += double(a[l * rows + i]) * double(b[l * cols + j]);
            EXPECT_NEAR(c[i * stride + j], ref, 1e-5 * (1.0 + std::abs(ref)));
        }
    c = c0;
    S::axpy_rows_batch(a, b, c, stride, rows, 0, cols);
    EXPECT_EQ(c, c0);
}

TEST(ScalarMatrix, GemvAndTransposeMatchReference) {
    const std::uint64_t rows = 5, cols = 9, stride = 11;
    const auto a = ramp((rows - 1) * stride + cols, 0.5f);
    const auto x = ramp(cols, -1.0f), xt = ramp(rows, 2.0f);
    // Outputs start at 1 and -1 rather than zero, so a call that overwrote them instead of adding
    // to them would fail.
    std::vector<float> y(rows, 1.0f), yt(cols, -1.0f);
    S::gemv_strided(a, x, y, rows, cols, stride);
    // The transposed product reads the same matrix, but its input has one element per row and its
    // output one per column.
    S::gemv_transpose_strided(a, xt, yt, rows, cols, stride);
    for (std::uint64_t i = 0; i < rows; ++i) {
        double ref = 1.0;
        for (std::uint64_t j = 0; j < cols; ++j) ref += double(a[i * stride + j]) * x[j];
        EXPECT_NEAR(y[i], ref, 1e-5 * (1.0 + std::abs(ref)));
    }
    for (std::uint64_t j = 0; j < cols; ++j) {
        double ref = -1.0;
        for (std::uint64_t i = 0; i < rows; ++i) ref += double(a[i * stride + j]) * xt[i];
        EXPECT_NEAR(yt[j], ref, 1e-5 * (1.0 + std::abs(ref)));
    }
}

TEST(ScalarMatrix, GemvReachingPastTheMatrixStopsWithoutReadingIt) {
    // The last row would end one element past a: rows before it are computed, then a stop.
    const std::uint64_t rows = 3, cols = 4, stride = 4;
    // 11 elements where three rows of four need 12, so only the last element of the last row is
    // out of reach.
    const auto a = ramp(rows * cols - 1);
    const auto x = ramp(cols);
    std::vector<float> y(rows, 0.0f);
    // The text compared against stands for a call that ended normally; any fatal message passes,
    // whatever its wording.
    EXPECT_NE(fatal_message([&] { S::gemv_strided(a, x, y, rows, cols, stride); }),
              "<no fatal assertion>");
}

TEST(ScalarMatrix, TiledGemmMatchesReferenceAndRefusesShortOutput) {
    const std::uint64_t m = 7, n = 13, k = 5;
    const auto a = ramp(m * k, 0.5f), b = ramp(k * n, -1.0f, 0.125f);
    const auto c0 = ramp(m * n, 1.0f);
    auto c = c0;
    S::tiled_gemm(a, b, c, m, n, k);
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
            double ref = c0[i * n + j];
            // Both factors are row by row here, unlike the a of axpy_rows_batch.
            for (std::uint64_t l = 0; l < k; ++l) ref += double(a[i * k + l]) * b[l * n + j];
            EXPECT_NEAR(c[i * n + j], ref, 1e-5 * (1.0 + std::abs(ref)));
        }
    // With 90 elements instead of 7 · 13 = 91 the call returns without a fatal stop, and not even
    // the rows that would fit are written.
    auto short_c = std::vector<float>(c0.begin(), c0.end() - 1);
    const auto short_c0 = short_c;
    S::tiled_gemm(a, b, short_c, m, n, k);
    EXPECT_EQ(short_c, short_c0);
    c = c0;
    // With m = 0 an empty a is accepted, and c stays as it was although b and c are full-sized.
    S::tiled_gemm({}, b, c, 0, n, k);
    EXPECT_EQ(c, c0);
}

}  // namespace
