// Dot product and the axpy family on each supported instance, bit for bit against the scalar
// reference model of the same lane count.
#include <string>
#include <vector>

#include "reference.hpp"
#include "test_support.hpp"

namespace {

using namespace test_support;
using vastro_simd_core::KernelStatus;

// Lengths around the block and quad-block boundaries of a lane count.
std::vector<std::size_t> lengths_around_blocks(std::size_t L) {
    // The lengths combine the three stages of the dot product. With L = 8, 8 * L - 1 = 63 is one
    // quad block, three single blocks and a tail of seven; 9 * L + 5 = 77 is two quad blocks, one
    // single block and a tail of five.
    return {0,         1,         3,          L - 1,     L,         L + 1,
            2 * L + 3, 4 * L - 1, 4 * L,      4 * L + 1, 5 * L + 3, 8 * L - 1,
            8 * L,     9 * L + 5, 13 * L + 2, 100,       1037};
}

// The inherited SetUp skips a test when the processor lacks the instance, so bodies can call the
// kernels without checking.
class VectorKernels : public EachVariant {};

TEST_P(VectorKernels, DotMatchesTheReferenceOrder) {
    for (const std::size_t n : lengths_around_blocks(lanes())) {
        const auto a = random_floats(n, 1 + n);
        const auto b = random_floats(n, 1000 + n);
        const auto got = variant().dot(a, b);
        ASSERT_TRUE(got.has_value()) << n;
        // Compares bits, not values: == would accept -0.0 for +0.0, and a tolerance would hide a
        // changed rounding order.
        EXPECT_TRUE(same_bits(*got, reference::dot(lanes(), a, b)))
            << "n = " << n << ": " << *got << " vs " << reference::dot(lanes(), a, b);
    }
}

TEST_P(VectorKernels, DotEdgeCases) {
    // Fewer than L elements: the sum starts at +0.0 and only the unfused tail runs.
    const std::vector<float> minus_zero = {-0.0f}, one = {1.0f};
    // +0.0 + (-0.0 * 1) is +0.0, so a kernel that started from the first product would return -0.0
    // and fail.
    EXPECT_TRUE(same_bits(variant().dot(minus_zero, one).value(), 0.0f));
    EXPECT_TRUE(same_bits(variant().dot({}, {}).value(), 0.0f));
    // Both operands are inaccessible, so the length check has to come before the first load or the
    // test faults.
    EXPECT_EQ(variant().dot(poisoned(3), poisoned(4)), std::unexpected(KernelStatus::Refused));
    const std::vector<float> with_nan = {1.0f, kNaN, 2.0f};
    // Three elements are fewer than any lane count, so the NaN passes through the scalar tail.
    EXPECT_TRUE(std::isnan(variant().dot(with_nan, with_nan).value()));
}

TEST_P(VectorKernels, AxpyMatchesTheReferenceOrder) {
    for (const std::size_t n : lengths_around_blocks(lanes())) {
        const auto x = random_floats(n, 2 + n);
        auto y = random_floats(n, 3000 + n);
        // Copied before either call, because both the model and the kernel update y in place.
        auto want = y;
        reference::axpy(lanes(), x, want, 0.7431f);
        ASSERT_EQ(variant().axpy(x, y, 0.7431f), KernelStatus::Done);
        expect_same_bits(y, want, "axpy n = " + std::to_string(n));
    }
}

TEST_P(VectorKernels, AxpyRefusesUnequalLengthsUntouched) {
    std::vector<float> y(6, 1.0f);
    // x is inaccessible and y is compared afterwards, so a refusal may neither read the one nor
    // write the other.
    EXPECT_EQ(variant().axpy(poisoned(5), y, 2.0f), KernelStatus::Refused);
    EXPECT_EQ(y, std::vector<float>(6, 1.0f));
    EXPECT_EQ(variant().axpy({}, {}, 2.0f), KernelStatus::Done);
}

TEST_P(VectorKernels, AxpyRowsMatchesTheReferenceAndSkipsRowGaps) {
    const std::size_t L = lanes();
    const std::size_t shapes[][3] = {// rows, cols, stride
                                     {1, 1, 1},         {3, L - 1, L + 2},         {4, L, L},
                                     {5, L + 1, 3 * L}, {2, 4 * L + 3, 4 * L + 3}, {7, 37, 40}};
    for (const auto& [rows, cols, stride] : shapes) {
        const auto alphas = random_floats(rows, 4);
        const auto x = random_floats(cols, 5);
        // The last row has no gap after it, so y is exactly (rows - 1) * stride + cols long. For 3
        // rows of 3 at stride 6 that is 15.
        auto y = random_floats((rows - 1) * stride + cols, 6);
        for (std::size_t r = 0; r + 1 < rows; ++r) {
            // NaN marks the gaps: a kernel that let a gap element into a sum would spread NaN into
            // the row, and one that wrote there would change its bits.
            for (std::size_t j = cols; j < stride; ++j) y[r * stride + j] = kNaN;
        }
        auto want = y;
        reference::axpy_rows(L, alphas, x, want, stride, rows, cols);
        ASSERT_EQ(variant().axpy_rows(alphas, x, y, stride, rows, cols), KernelStatus::Done);
        expect_same_bits(y, want, "axpy_rows " + std::to_string(rows) + "x" + std::to_string(cols));
    }
}

TEST_P(VectorKernels, AxpyRowsExtents) {
    // Zero rows or columns pass without looking at the operands.
    EXPECT_EQ(variant().axpy_rows({}, poisoned(4), {}, 4, 0, 4), KernelStatus::Done);
    EXPECT_EQ(variant().axpy_rows(poisoned(3), poisoned(4), poisoned(0), 4, 3, 0),
              KernelStatus::Done);
    // A stride below the row length, or one element of y missing: refused, nothing touched.
    EXPECT_EQ(variant().axpy_rows(poisoned(3), poisoned(4), poisoned(10), 3, 3, 4),
              KernelStatus::Refused);
    // Two rows of three at stride 10 need 10 + 3 = 13 elements, one more than given.
    EXPECT_EQ(variant().axpy_rows(poisoned(2), poisoned(3), poisoned(12), 10, 2, 3),
              KernelStatus::Refused);
    // The largest stride makes the extent wrap: (2^64 - 1) + 3 is 2 in 64 bits, which would seem
    // to fit in 13. The kernel has to detect the overflow and refuse.
    EXPECT_EQ(variant().axpy_rows(poisoned(2), poisoned(3), poisoned(13), ~std::uint64_t{0}, 2, 3),
              KernelStatus::Refused);
    // Two rows of three at stride 10 need 13 elements; y[3..10) is never touched.
    const std::vector<float> alphas = {2.0f, -1.0f}, x = {1.0f, 2.0f, 3.0f};
    // The thirteenth float ends right at an inaccessible page, so a full-width access for the last
    // row's three elements would fault.
    GuardedFloats y(std::vector<float>(13, 1.0f));
    ASSERT_EQ(variant().axpy_rows(alphas, x, y.span(), 10, 2, 3), KernelStatus::Done);
    // Row 0 is 1 + 2 * {1, 2, 3} and row 1 is 1 - {1, 2, 3}, with the seven gap elements between
    // them still 1.
    const std::vector<float> want = {3, 5, 7, 1, 1, 1, 1, 1, 1, 1, 0, -1, -2};
    expect_same_bits(y.span(), want, "axpy_rows stride 10");
}

TEST_P(VectorKernels, AxpyRowsBatchMatchesTheReferenceOrder) {
    const std::size_t L = lanes();
    const std::size_t shapes[][4] = {// rows, k, cols, c_stride
                                     {1, 1, 1, 1},
                                     {3, 4, L - 1, L},
                                     {32, 4, L + 1, L + 1},
                                     {5, 3, 4 * L + 3, 5 * L},
                                     {2, 7, 70, 70}};
    for (const auto& [rows, k, cols, c_stride] : shapes) {
        const auto a = random_floats(rows * k, 7);
        const auto b = random_floats(k * cols, 8);
        // Here the gaps hold random values; since want is a copy, the comparison also shows that
        // they were left alone.
        auto c = random_floats((rows - 1) * c_stride + cols, 9);
        auto want = c;
        reference::axpy_rows_batch(L, a, b, want, c_stride, rows, k, cols);
        ASSERT_EQ(variant().axpy_rows_batch(a, b, c, c_stride, rows, k, cols), KernelStatus::Done);
        expect_same_bits(c, want, "batch " + std::to_string(rows) + "x" + std::to_string(cols));
    }
}

TEST_P(VectorKernels, AxpyRowsBatchExtentsAndSpecialValues) {
    // k = 0 adds nothing and does not clear c.
    EXPECT_EQ(variant().axpy_rows_batch({}, {}, poisoned(8), 4, 2, 0, 4), KernelStatus::Done);
    EXPECT_EQ(variant().axpy_rows_batch({}, {}, {}, 0, 0, 0, 0), KernelStatus::Done);
    // Two rows at k = 2 need four coefficients, and only three are given.
    EXPECT_EQ(variant().axpy_rows_batch(poisoned(3), poisoned(8), poisoned(8), 4, 2, 2, 4),
              KernelStatus::Refused);
    // A c_stride of 3 would make rows of four columns overlap.
    EXPECT_EQ(variant().axpy_rows_batch(poisoned(4), poisoned(8), poisoned(8), 3, 2, 2, 4),
              KernelStatus::Refused);
    // A NaN coefficient poisons its row; a zero coefficient times infinity is not skipped.
    const std::size_t cols = lanes() + 1;
    // With k = 1 there is one coefficient per row: NaN for row 0 and zero for row 1.
    const std::vector<float> a = {kNaN, 0.0f};
    std::vector<float> b(cols, 1.0f);
    // With cols = L + 1, the last column falls in the unfused tail and column 0 in the fused
    // block, so both paths meet infinity.
    b[cols - 1] = kInf;
    b[0] = kInf;
    std::vector<float> c(2 * cols, 1.0f);
    ASSERT_EQ(variant().axpy_rows_batch(a, b, c, cols, 2, 1, cols), KernelStatus::Done);
    for (std::size_t j = 0; j < cols; ++j) EXPECT_TRUE(std::isnan(c[j])) << j;
    EXPECT_TRUE(std::isnan(c[cols]));
    EXPECT_TRUE(std::isnan(c[2 * cols - 1]));
    // A finite element times the zero coefficient leaves c at 1 + 0 * 1 = 1, so the NaN stays in
    // its own columns and row.
    EXPECT_EQ(c[cols + 1], 1.0f);
}

// Runs every test above once per table row, with the row's name as the suffix.
INSTANTIATE_FOR_EACH_VARIANT(VectorKernels);

}  // namespace
