// Strided and transposed matrix-vector products on each supported instance, bit for bit
// against the scalar reference model; padding between rows holds NaN that must never be read.
#include <string>
#include <vector>

#include "reference.hpp"
#include "test_support.hpp"

namespace {

using namespace test_support;
using vastro_simd_core::KernelStatus;

class Gemv : public EachVariant {
protected:
    // Zero rows is included, so the sweep also covers a matrix with no elements.
    std::vector<std::size_t> row_counts() const { return {0, 1, 3, 4, 7, 8, 9, 11, 19}; }
    std::vector<std::size_t> col_counts() const {
        const std::size_t L = lanes();
        // The sizes follow the register width, one column either side of one and of four
        // registers, plus longer tails: L = 8 gives 0, 1, 7, 8, 9, 31, 32, 35, 37, 64 and 75.
        return {0, 1, L - 1, L, L + 1, 4 * L - 1, 4 * L, 4 * L + 3, 37, 8 * L, 8 * L + L + 3};
    }
    // A matrix of the exact strided extent, NaN between cols and stride.
    static std::vector<float> padded_matrix(std::size_t rows, std::size_t cols, std::size_t stride,
                                            std::uint32_t seed) {
        // Without this return, rows - 1 would wrap around to the largest size_t.
        if (rows == 0) return {};
        auto a = random_floats((rows - 1) * stride + cols, seed);
        // The last row has no padding, so it is left out: 3 rows of 4 columns at stride 7 take 2·7
        // + 4 = 18 floats, with NaN at 4..6 and 11..13.
        for (std::size_t r = 0; r + 1 < rows; ++r) {
            for (std::size_t j = cols; j < stride; ++j) a[r * stride + j] = kNaN;
        }
        return a;
    }
};

TEST_P(Gemv, BothOrientationsMatchTheReferenceOrder) {
    for (const bool transposed : {false, true}) {
        for (const std::size_t rows : row_counts()) {
            for (const std::size_t cols : col_counts()) {
                // With cols = 0 the padded stride is 3 and every stored element is NaN, so the
                // untransposed product shows any stray read in y.
                for (const std::size_t stride : {cols, cols + 3}) {
                    const auto a = padded_matrix(rows, cols, stride, 11);
                    const auto x = random_floats(transposed ? rows : cols, 12);
                    auto y = random_floats(transposed ? cols : rows, 13);
                    auto want = y;
                    const auto kernel =
                        transposed ? variant().gemv_transpose_strided : variant().gemv_strided;
                    const auto model =
                        transposed ? reference::gemv_transpose_strided : reference::gemv_strided;
                    // Both sides update y in place, so the model works on a copy taken before the
                    // kernel runs. It takes the lane count because the order of additions, and
                    // with it the rounding, depends on the register width.
                    model(lanes(), a, x, want, rows, cols, stride);
                    ASSERT_EQ(kernel(a, x, y, rows, cols, stride), KernelStatus::Done);
                    expect_same_bits(y, want,
                                     std::string(transposed ? "gemv_t " : "gemv ") +
                                         std::to_string(rows) + "x" + std::to_string(cols) +
                                         " stride " + std::to_string(stride));
                }
            }
        }
    }
}

TEST_P(Gemv, ZeroColumnsAndZeroRows) {
    // No columns: y[i] + 0.0, so -0.0 becomes +0.0; the transposed product changes nothing.
    std::vector<float> y = {-0.0f, 2.0f};
    ASSERT_EQ(variant().gemv_strided({}, {}, y, 2, 0, 0), KernelStatus::Done);
    expect_same_bits(y, std::vector<float>{0.0f, 2.0f}, "strided, no columns");
    // x must still have length rows = 2, although no element of it contributes.
    ASSERT_EQ(variant().gemv_transpose_strided({}, poisoned(2), {}, 2, 0, 0), KernelStatus::Done);
    // No rows: nothing changes, but stride and vector lengths are still checked.
    std::vector<float> y3 = {-0.0f, 1.0f, 2.0f};
    ASSERT_EQ(variant().gemv_transpose_strided({}, {}, y3, 0, 3, 3), KernelStatus::Done);
    expect_same_bits(y3, std::vector<float>{-0.0f, 1.0f, 2.0f}, "transposed, no rows");
    // Vector lengths fit here (x 5, y 0); only stride 3 below cols 5 is wrong.
    EXPECT_EQ(variant().gemv_strided({}, poisoned(5), {}, 0, 5, 3), KernelStatus::Refused);
    // Here the stride fits and y is one short of cols = 5.
    EXPECT_EQ(variant().gemv_transpose_strided({}, {}, poisoned(4), 0, 5, 5),
              KernelStatus::Refused);
}

TEST_P(Gemv, RefusedExtentsTouchNothing) {
    // Three rows of 4 at stride 10 need 2·10 + 4 = 24 elements of a. The first four rows of the
    // table each break one rule: a, x, then y one short, then stride below cols. In the last, the
    // extent 2·stride + 4 overflows size_t.
    struct Case {
        std::size_t a_len, x_len, y_len, rows, cols, stride;
    };
    // Strided product: x needs cols, y rows; transposed: the other way round.
    const Case strided[] = {{23, 4, 3, 3, 4, 10},
                            {24, 3, 3, 3, 4, 10},
                            {24, 4, 2, 3, 4, 10},
                            {24, 4, 3, 3, 4, 3},
                            {0, 4, 3, 3, 4, ~std::size_t{0}}};
    for (const auto& [a_len, x_len, y_len, rows, cols, stride] : strided) {
        EXPECT_EQ(variant().gemv_strided(poisoned(a_len), poisoned(x_len), poisoned(y_len), rows,
                                         cols, stride),
                  KernelStatus::Refused);
        // The vector lengths trade places, so one table serves both orientations.
        EXPECT_EQ(variant().gemv_transpose_strided(poisoned(a_len), poisoned(y_len),
                                                   poisoned(x_len), rows, cols, stride),
                  KernelStatus::Refused);
    }
}

INSTANTIATE_FOR_EACH_VARIANT(Gemv);

}  // namespace
