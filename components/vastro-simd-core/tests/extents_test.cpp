// The extent checks against tables of lengths and sizes, including products and sums that do
// not fit in 64 bits.
#include <gtest/gtest.h>

#include <cstdint>

#include "vastro_simd_core/extents.hpp"

namespace {

using namespace vastro_simd_core;
constexpr std::uint64_t kMax = ~std::uint64_t{0};
constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;
constexpr KernelStatus kDone = KernelStatus::Done;
constexpr KernelStatus kRefused = KernelStatus::Refused;

TEST(CheckLengthsEqual, OnlyEqualLengthsPass) {
    EXPECT_EQ(check_lengths_equal(0, 0), kDone);
    EXPECT_EQ(check_lengths_equal(7, 7), kDone);
    EXPECT_EQ(check_lengths_equal(3, 4), kRefused);
}

TEST(CheckTiledGemmDimensions, Table) {
    struct Case {
        std::uint64_t a_len, b_len, c_len, m, n, k;
        KernelStatus expected;
    };
    const Case cases[] = {
        {6, 12, 8, 2, 4, 3, kDone},
        {5, 12, 8, 2, 4, 3, kRefused},
        {6, 11, 8, 2, 4, 3, kRefused},
        {6, 12, 7, 2, 4, 3, kRefused},
        {100, 100, 100, 2, 4, 3, kDone},
        // m = 0 passes whatever a and c hold, but B must still hold k × n.
        {0, 12, 0, 0, 4, 3, kDone},
        {0, 11, 0, 0, 4, 3, kRefused},
        // m × k overflows: refused even with the largest lengths.
        {kMax, kMax, kMax, k2p32, 1, k2p32, kRefused},
        {kMax, kMax, kMax, 1, k2p32, k2p32, kRefused},
        {kMax, kMax, kMax, k2p32, k2p32, 1, kRefused},
        {kMax, kMax, kMax, k2p32 - 1, k2p32 - 1, 1, kDone},
    };
    for (const auto& [a_len, b_len, c_len, m, n, k, expected] : cases) {
        EXPECT_EQ(check_tiled_gemm_dimensions(a_len, b_len, c_len, m, n, k), expected)
            << a_len << " " << b_len << " " << c_len << " m=" << m << " n=" << n << " k=" << k;
    }
}

struct GemvCase {
    std::uint64_t a_len, x_len, y_len, rows, cols, stride;
    KernelStatus strided, transposed;
};

TEST(CheckGemvDimensions, TableForBothOrientations) {
    const GemvCase cases[] = {
        // 3 rows of 4 at stride 10 need 24 elements of A, not 30.
        {24, 4, 3, 3, 4, 10, kDone, kRefused},
        {23, 4, 3, 3, 4, 10, kRefused, kRefused},
        {24, 3, 4, 3, 4, 10, kRefused, kDone},
        {24, 4, 4, 3, 4, 10, kDone, kDone},
        {24, 4, 3, 3, 4, 3, kRefused, kRefused},  // stride below cols
        // No rows: A may be empty, but stride >= cols and the vector lengths still count.
        {0, 5, 0, 0, 5, 5, kDone, kRefused},
        {0, 0, 5, 0, 5, 5, kRefused, kDone},
        {0, 5, 5, 0, 5, 3, kRefused, kRefused},
        // (rows - 1) × stride, or that plus cols, does not fit.
        {kMax, kMax, kMax, 3, 4, kMax / 2 + 1, kRefused, kRefused},
        {kMax, kMax, kMax, 2, 4, kMax - 2, kRefused, kRefused},
        {kMax, kMax, kMax, 2, 4, kMax - 4, kDone, kDone},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_gemv_dimensions(c.a_len, c.x_len, c.y_len, c.rows, c.cols, c.stride),
                  c.strided)
            << c.a_len << " " << c.x_len << " " << c.y_len << " " << c.rows << "x" << c.cols;
        EXPECT_EQ(check_gemv_t_dimensions(c.a_len, c.x_len, c.y_len, c.rows, c.cols, c.stride),
                  c.transposed)
            << c.a_len << " " << c.x_len << " " << c.y_len << " " << c.rows << "x" << c.cols;
    }
}

TEST(CheckAxpyRowsExtents, Table) {
    struct Case {
        std::uint64_t alphas_len, x_len, y_len, y_stride, rows, cols;
        KernelStatus expected;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 4, kDone},  // no rows: nothing else is tested
        {0, 0, 0, 0, 3, 0, kDone},          {2, 3, 13, 10, 2, 3, kDone},
        {2, 3, 12, 10, 2, 3, kRefused},     {1, 3, 13, 10, 2, 3, kRefused},
        {2, 2, 13, 10, 2, 3, kRefused},     {3, 4, 100, 3, 3, 4, kRefused},  // stride below cols
        {2, 3, kMax, kMax, 2, 3, kRefused},
    };
    for (const auto& [alphas_len, x_len, y_len, y_stride, rows, cols, expected] : cases) {
        EXPECT_EQ(check_axpy_rows_extents(alphas_len, x_len, y_len, y_stride, rows, cols), expected)
            << rows << "x" << cols << " stride " << y_stride << " y " << y_len;
    }
}

TEST(CheckAxpyRowsBatchExtents, Table) {
    struct Case {
        std::uint64_t a_len, b_len, c_len, c_stride, rows, k, cols;
        bool error, empty;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 3, 2, 0, false, true},  // no columns: empty, whatever the lengths
        {0, 0, 0, 0, 0, 2, 3, false, true},
        {0, 0, 0, 0, 3, 0, 3, false, true},
        {6, 6, 23, 10, 3, 2, 3, false, false},
        {5, 6, 23, 10, 3, 2, 3, true, false},
        {6, 5, 23, 10, 3, 2, 3, true, false},
        {6, 6, 22, 10, 3, 2, 3, true, false},
        {6, 6, 23, 2, 3, 2, 3, true, false},  // stride below cols
        {kMax, kMax, kMax, 1, k2p32, k2p32, 1, true, false},
        {kMax, kMax, kMax, kMax, 3, 1, 1, true, false},
    };
    for (const auto& c : cases) {
        const BatchExtents got = check_axpy_rows_batch_extents(c.a_len, c.b_len, c.c_len,
                                                               c.c_stride, c.rows, c.k, c.cols);
        EXPECT_EQ(got.error, c.error) << c.rows << "x" << c.k << "x" << c.cols;
        EXPECT_EQ(got.empty, c.empty) << c.rows << "x" << c.k << "x" << c.cols;
    }
}

}  // namespace
