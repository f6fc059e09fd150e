// The GPU CSR matrix: its round trip through the device, and spmv / spmm against a dense host
// product in double (the kernels accumulate in stored order; the bound allows WGSL's fused or
// unfused multiply-add), over dense and strided right-hand sides; and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "application/sparse/launch.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/sparse/sparse.hpp"

namespace tarvex_webgpu {
namespace {

using omnar::Layout;
using omnar_ops::CsrMatrix;
using sparse::GpuCsrMatrix;
using namespace testing;

// A rows x cols row-major matrix with about `density` of its entries non-zero; row 1 (when it
// exists) is left empty.
std::vector<float> random_dense(std::size_t rows, std::size_t cols, double density,
                                std::uint32_t seed) {
    // The generator is seeded by the caller, so a shape, density and seed give the same matrix on
    // each run with one standard library. Row 1 short-circuits before the keep draw and uses up no
    // random numbers, and a value is drawn only for a kept entry. Changing either order changes
    // the entries that follow.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> value(-4.0F, 4.0F);
    std::bernoulli_distribution keep(density);
    std::vector<float> dense(rows * cols, 0.0F);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            if (r != 1 && keep(gen)) dense[r * cols + c] = value(gen);
        }
    }
    return dense;
}

// The layout is dereferenced without a check, so rows x cols must be a valid extent and dense must
// hold that many elements. Zeros are not stored: a dense matrix of zeros gives a CSR matrix with
// no values, which the tests without stored entries rely on.
CsrMatrix host_csr(const std::vector<float>& dense, std::size_t rows, std::size_t cols) {
    const Layout<2> layout = *Layout<2>::c_contiguous({rows, cols});
    return CsrMatrix::from_dense(omnar::ArrayView(dense, layout));
}

// A gtest ASSERT can only return from a void function. This helper returns the matrix, so a failed
// upload ends the process through base::fatal instead.
GpuCsrMatrix on_device(const CsrMatrix& host) {
    auto matrix = GpuCsrMatrix::from_cpu(test_device(), host);
    if (!matrix) base::fatal("from_cpu", text_of(matrix.error()));
    return std::move(*matrix);
}

// A sum of `terms` products in stored order: at most terms + 1 roundings, each relative 2^-24.
void expect_product(const std::vector<float>& got, const std::vector<double>& exact,
                    const std::vector<double>& magnitude, std::size_t terms) {
    // The length check must be fatal, since the loop indexes exact and magnitude by the positions
    // of got.
    ASSERT_EQ(got.size(), exact.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        // The tolerance scales with the sum of absolute terms and not with the result, which may
        // be small after cancellation. For 7 terms and a magnitude of 10 it is 9 * 10 * 2^-24,
        // about 5.4e-6. A magnitude of 0 leaves no tolerance, so a row without entries must come
        // out as exactly zero.
        ASSERT_NEAR(got[i], exact[i], static_cast<double>(terms + 2) * magnitude[i] * 0x1p-24)
            << "element " << i;
    }
}

TEST(GpuCsrRoundTrip, ReturnsTheSameParts) {
    // The last two shapes hold no elements in two different ways: 0 x 4 has no rows and so a
    // single row pointer, while 5 x 0 has six row pointers and no column an entry could use.
    const std::pair<std::size_t, std::size_t> shapes[] = {
        {7, 11}, {300, 50}, {1, 1}, {0, 4}, {5, 0}};
    for (const auto& [rows, cols] : shapes) {
        const CsrMatrix host = host_csr(random_dense(rows, cols, 0.3, 7), rows, cols);
        const GpuCsrMatrix matrix = on_device(host);
        EXPECT_EQ(matrix.nnz, host.values.size());
        // Column indices and row pointers share one buffer of 32-bit words: one word per stored
        // entry, then rows + 1 counted on top. A 0 x 4 matrix therefore still has one word.
        EXPECT_EQ(matrix.indices.len, host.values.size() + rows + 1);
        auto back = matrix.to_cpu(test_device());
        ASSERT_TRUE(back) << text_of(back.error());
        EXPECT_EQ(back->values, host.values);
        EXPECT_EQ(back->col_indices, host.col_indices);
        EXPECT_EQ(back->row_ptr, host.row_ptr);
        EXPECT_EQ(back->nrows, rows);
        EXPECT_EQ(back->ncols, cols);
    }
}

TEST(GpuCsrRoundTrip, NoStoredEntriesDownloadsOnlyTheRowPointers) {
    const GpuCsrMatrix matrix = on_device(host_csr(std::vector<float>(12, 0.0F), 3, 4));
    EXPECT_EQ(matrix.values.byte_size(), 0U);
    auto back = matrix.to_cpu(test_device());
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->values.empty());
    // Three rows need 3 + 1 pointers, and with no entries each of them stays 0. They come back as
    // 64-bit host values although the device holds 32-bit words.
    EXPECT_EQ(back->row_ptr, (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

TEST(GpuCsrRefusal, ColumnIndexBeyondU32) {
    // The host form is valid: column 2^32 lies inside a width of 2^33, and the row pointers 0, 1
    // describe one entry in one row. Only the narrowing to 32-bit words can fail, and a plain cast
    // there would turn the index into column 0.
    auto host =
        CsrMatrix::from_parts({1.0F}, {std::uint64_t{1} << 32}, {0, 1}, 1, std::uint64_t{1} << 33);
    ASSERT_TRUE(host);
    auto matrix = GpuCsrMatrix::from_cpu(test_device(), *host);
    ASSERT_FALSE(matrix);
    EXPECT_EQ(text_of(matrix.error()),
              "kernel dispatch failed: CSR column index 4294967296 exceeds u32 range");
}

// A matrix whose row pointers (rows + 1 words) or dense form the device could not hold is refused
// before its host form is built: the host row pointers alone would take 8 bytes a row.
TEST(GpuCsrRefusal, MatricesBeyondTheDeviceBeforeTheHostBuildsThem) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Three cases have no columns, so the row pointers alone decide. 2^31 rows need (2^31 + 1) * 4
    // = 8589934596 bytes. For 2^62 rows the byte count no longer fits 64 bits, so the text gives
    // elements instead, and for the largest count even rows + 1 would wrap to 0. The last case has
    // 3 rows and so only 4 pointers, which leaves the dense form to be refused.
    const std::pair<std::array<std::uint64_t, 2>, const char*> cases[] = {
        {{std::uint64_t{1} << 31, 0},
         "accelerator allocation failed: buffer of 8589934596 bytes exceeds the device's maximum "
         "buffer size of "
         "268435456 bytes"},
        {{std::uint64_t{1} << 62, 0},
         "accelerator allocation failed: buffer of 4611686018427387905 elements of 4 bytes exceeds "
         "the device's "
         "maximum buffer size of 268435456 bytes"},
        {{max, 0},
         "accelerator allocation failed: buffer of 18446744073709551615 elements of 4 bytes "
         "exceeds the device's "
         "maximum buffer size of 268435456 bytes"},
        {{3, std::uint64_t{1} << 63},
         "accelerator allocation failed: buffer of 3 x 9223372036854775808 elements of 4 bytes "
         "exceeds the device's "
         "maximum buffer size of 268435456 bytes"},
    };
    for (const auto& [shape, text] : cases) {
        auto fits = GpuCsrMatrix::require_fits(test_device(), shape[0], shape[1]);
        ASSERT_FALSE(fits) << shape[0];
        EXPECT_EQ(text_of(fits.error()), text);
    }
    // The largest row count whose pointers fit: 2^26 - 1 rows and no column.
    EXPECT_TRUE(GpuCsrMatrix::require_fits(test_device(), (std::uint64_t{1} << 26) - 1, 0));
    // 2^26 - 1 rows take 2^26 words, which is exactly the 268435456-byte limit. One row more needs
    // 268435460 bytes and must be refused, so this pair pins the limit as inclusive.
    EXPECT_FALSE(GpuCsrMatrix::require_fits(test_device(), std::uint64_t{1} << 26, 0));
}

TEST(GpuCsrRefusal, BrokenPartsFailTheRebuild) {
    // Two entries whose row pointers decrease.
    const std::uint32_t words[] = {0, 1, 0, 2, 1, 2};
    auto indices = test_device().upload_with_hint<std::uint32_t>(words, PlacementHint::none());
    ASSERT_TRUE(indices);
    // Two entries in a 3 x 2 matrix need 2 + 3 + 1 = 6 index words, which is what was uploaded.
    // The sizes agree, so the rebuild has to fail on the pointer values and not on a short buffer.
    const GpuCsrMatrix broken{
        2, {3, 2}, upload(std::vector<float>{1.0F, 2.0F}), std::move(*indices)};
    auto back = broken.to_cpu(test_device());
    ASSERT_FALSE(back);
    EXPECT_EQ(text_of(back.error()),
              "accelerator allocation failed: Failed to reconstruct CPU CsrMatrix: Storage error: "
              "invalid CSR: row_ptr must be non-decreasing");
}

class Spmv : public ::testing::TestWithParam<std::tuple<std::size_t, std::size_t, double>> {};

TEST_P(Spmv, MatchesDenseProduct) {
    const auto [rows, cols, density] = GetParam();
    // The seed mixes both extents, so each shape in the suite gets its own pattern of entries.
    const std::vector<float> dense =
        random_dense(rows, cols, density, static_cast<std::uint32_t>(rows * 31 + cols));
    std::vector<float> x(cols);
    for (std::size_t c = 0; c < cols; ++c)
        x[c] = static_cast<float>(std::sin(static_cast<double>(c)));
    auto y = sparse::spmv::spmv(test_device(), on_device(host_csr(dense, rows, cols)), upload(x));
    ASSERT_TRUE(y) << text_of(y.error());
    std::vector<double> exact(rows, 0.0), magnitude(rows, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            // The dense value is widened before the multiplication. A product of two 24-bit
            // significands fits a double's 53 bits, so each term is exact and the reference rounds
            // only in its additions.
            exact[r] += static_cast<double>(dense[r * cols + c]) * x[c];
            magnitude[r] += std::fabs(static_cast<double>(dense[r * cols + c]) * x[c]);
        }
    }
    const std::vector<float> got = download(*y);
    // The column count stands in for the number of stored entries in a row. It is an upper bound,
    // so one tolerance rule serves sparse and nearly full rows alike.
    expect_product(got, exact, magnitude, cols);
    if (rows > 1) {
        EXPECT_EQ(got[1], 0.0F);  // the empty row
    }
}

// The densities give rows of very different fill: about 300 * 0.05 = 15 entries on average in the
// 1000-row case, and under 3 in the 257-row one.
INSTANTIATE_TEST_SUITE_P(Shapes, Spmv,
                         ::testing::Values(std::make_tuple(std::size_t{5}, std::size_t{7}, 0.5),
                                           std::make_tuple(std::size_t{1000}, std::size_t{300},
                                                           0.05),
                                           std::make_tuple(std::size_t{257}, std::size_t{3}, 0.9),
                                           // no stored entry: zeros, nothing bound
                                           std::make_tuple(std::size_t{6}, std::size_t{4}, 0.0)));

TEST(Spmv, NoRowsReturnsEmptyButStillChecksTheLength) {
    const GpuCsrMatrix matrix = on_device(host_csr({}, 0, 5));
    auto y = sparse::spmv::spmv(test_device(), matrix, upload(std::vector<float>(5, 1.0F)));
    ASSERT_TRUE(y);
    EXPECT_EQ(y->len, 0U);
    // The length check has to come before the early return for an empty result. In the text, the
    // host length is the matrix's column count, 5, and the device length is that of x, 4.
    auto refused = sparse::spmv::spmv(test_device(), matrix, upload(std::vector<float>(4, 1.0F)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused.error()), "host length 5 does not match device buffer length 4");
}

TEST(Spmv, XOneLongerThanTheColumnsIsRefused) {
    const GpuCsrMatrix matrix = on_device(host_csr(random_dense(3, 6, 0.5, 1), 3, 6));
    // A longer x would keep each column index in bounds, so this pins the check as an exact match
    // and not a minimum length.
    auto y = sparse::spmv::spmv(test_device(), matrix, upload(std::vector<float>(7, 1.0F)));
    ASSERT_FALSE(y);
    EXPECT_EQ(text_of(y.error()), "host length 6 does not match device buffer length 7");
}

struct RhsCase {
    const char* name;
    std::size_t storage;
    Layout<2> layout;  // [k, n]
    // The value is_c_contiguous must return for the layout. The test checks it, so a case meant
    // for one kind of right-hand side cannot slip over to the other unnoticed.
    bool dense;
};

class Spmm : public ::testing::TestWithParam<RhsCase> {};

TEST_P(Spmm, MatchesDenseProduct) {
    const RhsCase& c = GetParam();
    const std::size_t rows = 37, k = c.layout.shape[0], n = c.layout.shape[1];
    EXPECT_EQ(c.layout.is_c_contiguous(), c.dense);
    const std::vector<float> dense =
        random_dense(rows, k, 0.3, static_cast<std::uint32_t>(k * 7 + n));
    // The whole buffer is filled, gaps and offset included. In padded_rows each row uses 5 of 8
    // elements, so a kernel that ignored the stride would read other cosines and miss the expected
    // sums.
    std::vector<float> storage(c.storage);
    for (std::size_t i = 0; i < storage.size(); ++i)
        storage[i] = static_cast<float>(std::cos(static_cast<double>(i)));
    const WebGpuBuffer<float> b = upload(storage);
    auto out =
        sparse::spmm::spmm(test_device(), on_device(host_csr(dense, rows, k)), {b, c.layout});
    ASSERT_TRUE(out) << text_of(out.error());
    std::vector<double> exact(rows * n, 0.0), magnitude(rows * n, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t i = 0; i < k; ++i) {
                // The position is computed in signed arithmetic because strides may be negative.
                // In reversed_rows, row 0 starts at 55 and row 11 at 55 - 11 * 5 = 0.
                const std::int64_t at = static_cast<std::int64_t>(c.layout.offset) +
                                        static_cast<std::int64_t>(i) * c.layout.strides[0] +
                                        static_cast<std::int64_t>(j) * c.layout.strides[1];
                const double term =
                    static_cast<double>(dense[r * k + i]) * storage[static_cast<std::size_t>(at)];
                exact[r * n + j] += term;
                magnitude[r * n + j] += std::fabs(term);
            }
        }
    }
    const std::vector<float> got = download(*out);
    expect_product(got, exact, magnitude, k);
    // Row 1 of the matrix is empty, so a whole output row of n zeros is expected: a kernel must
    // write or keep zeros there and not carry over a sum from row 0.
    for (std::size_t j = 0; j < n; ++j) EXPECT_EQ(got[1 * n + j], 0.0F);  // the empty row
}

// Storage lengths count elements and must cover the layout. With offset 9, twelve rows of five end
// at element 68 of 70. The single row has a stride of 1000 over 8 elements, which is valid because
// there is no second row to reach.
INSTANTIATE_TEST_SUITE_P(
    RightHandSides, Spmm,
    ::testing::Values(RhsCase{"row_major", 60, {{12, 5}, {5, 1}, 0}, true},
                      RhsCase{"row_major_with_offset", 70, {{12, 5}, {5, 1}, 9}, true},
                      // The transpose of a row-major 5 x 12 matrix: the strided kernel.
                      RhsCase{"transposed", 60, {{12, 5}, {1, 12}, 0}, false},
                      // Extent-1 axes count as dense whatever their stride.
                      RhsCase{"column_vector", 12, {{12, 1}, {1, 99}, 0}, true},
                      RhsCase{"single_row", 8, {{1, 8}, {1000, 1}, 0}, true},
                      RhsCase{"padded_rows", 100, {{12, 5}, {8, 1}, 0}, false},
                      RhsCase{"reversed_rows", 60, {{12, 5}, {-5, 1}, 55}, false},
                      RhsCase{"many_columns", 12 * 300, {{12, 300}, {300, 1}, 0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Spmm, NoStoredEntriesGivesZeros) {
    const GpuCsrMatrix matrix = on_device(host_csr(std::vector<float>(12, 0.0F), 4, 3));
    auto out = sparse::spmm::spmm(test_device(), matrix,
                                  {upload(std::vector<float>(6, 1.0F)), {{3, 2}, {2, 1}, 0}});
    ASSERT_TRUE(out) << text_of(out.error());
    // A 4 x 3 matrix times a 3 x 2 right-hand side gives 4 * 2 = 8 elements, present and zero
    // although no entry contributes to them.
    EXPECT_EQ(download(*out), std::vector<float>(8, 0.0F));
}

TEST(Spmm, EmptyProductReturnsEmptyAfterTheLengthCheck) {
    const GpuCsrMatrix no_rows = on_device(host_csr({}, 0, 3));
    auto out = sparse::spmm::spmm(test_device(), no_rows,
                                  {upload(std::vector<float>(6, 1.0F)), {{3, 2}, {2, 1}, 0}});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->len, 0U);
    // The same six elements are now seen as 2 x 3. The device length in the text is the right-hand
    // side's row count, 2, and not the length of its buffer.
    auto refused = sparse::spmm::spmm(test_device(), no_rows,
                                      {upload(std::vector<float>(6, 1.0F)), {{2, 3}, {3, 1}, 0}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused.error()), "host length 3 does not match device buffer length 2");
}

TEST(Spmm, RefusalTexts) {
    const GpuCsrMatrix a41 = on_device(host_csr({1.0F, 0.0F, 2.0F, 3.0F}, 4, 1));
    const WebGpuBuffer<float> b = upload(std::vector<float>(8, 1.0F));
    struct Case {
        Layout<2> layout;
        const char* text;
    };
    // The cases also fix the order of the checks. The first has the one row that a41 needs, but 4
    // * 2^62 overflows; its layout would not fit 8 elements either, so the size is checked before
    // the storage. The last two stay within the storage, because the huge stride belongs to an
    // axis of extent 1, and yet they are refused for not fitting 32 bits.
    const Case cases[] = {
        {{{1, std::size_t{1} << 62}, {0, 1}, 0},
         "kernel dispatch failed: spmm output size 4\u00d74611686018427387904 overflows usize"},
        {{{2, 4}, {4, 1}, 0}, "host length 1 does not match device buffer length 2"},
        {{{1, 4}, {4, 1}, 5},
         "kernel dispatch failed: layout rejected: Storage error: storage length 8 does not cover "
         "layout physical offsets 5..=8"},
        {{{1, 4}, {std::int64_t{1} << 31, 1}, 0},
         "kernel dispatch failed: dense rhs row stride 2147483648 exceeds i32 range"},
        {{{1, 1}, {1, std::int64_t{1} << 31}, 0},
         "kernel dispatch failed: dense rhs column stride 2147483648 exceeds i32 range"},
    };
    for (const Case& c : cases) {
        auto out = sparse::spmm::spmm(test_device(), a41, {b, c.layout});
        ASSERT_FALSE(out) << c.text;
        EXPECT_EQ(text_of(out.error()), c.text);
    }
}

}  // namespace
}  // namespace tarvex_webgpu
