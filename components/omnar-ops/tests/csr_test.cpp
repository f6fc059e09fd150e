// CsrMatrix: every invariant rule of from_parts in its reporting order, and the dense
// conversions under row-major and strided views.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/csr.hpp"

namespace {

using namespace omnar_ops_test;
using omnar_ops::CsrMatrix;
using U = std::vector<std::uint64_t>;

// Each rejected case names the rule expected to report it, and the exact text is compared. Where
// an input breaks several rules, the text therefore fixes which one is tested first.
TEST(CsrFromParts, RulesInReportingOrder) {
    struct Case {
        const char* name;
        std::vector<float> values;
        U cols, rows;
        std::uint64_t nrows, ncols;
        const char* text;  // nullptr: accepted
    };
    // Adding 1 to this row count wraps to 0 in 64 bits, so the overflow has to be detected before
    // any length is compared with nrows + 1.
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // In "valid", row_ptr {0, 2, 2, 3} gives row 0 columns 0 and 3, leaves row 1 empty and gives
    // row 2 column 1. In "decreasing", {0, 2, 1, 2} has the right length, starts at 0 and ends at
    // nnz = 2, so only the drop from 2 to 1 is left to report.
    const Case cases[] = {
        {"empty", {}, {}, {0}, 0, 5, nullptr},
        {"valid", {1, 2, 3}, {0, 3, 1}, {0, 2, 2, 3}, 3, 4, nullptr},
        {"overflow", {}, {}, {0}, max, 1, "invalid CSR: nrows + 1 overflows usize"},
        {"empty needs [0]", {}, {}, {}, 0, 1, "invalid CSR: row_ptr length must be nrows + 1"},
        {"short row_ptr", {1}, {0}, {0, 1}, 2, 2, "invalid CSR: row_ptr length must be nrows + 1"},
        {"lengths differ",
         {1, 2},
         {0},
         {0, 1},
         1,
         2,
         "invalid CSR: col_indices and values lengths differ"},
        {"starts at 1",
         {1, 2},
         {0, 1},
         {1, 2},
         1,
         2,
         "invalid CSR: row_ptr must start at 0 and end at nnz"},
        {"ends below nnz",
         {1, 2},
         {0, 1},
         {0, 1},
         1,
         2,
         "invalid CSR: row_ptr must start at 0 and end at nnz"},
        {"decreasing",
         {1, 2},
         {0, 1},
         {0, 2, 1, 2},
         3,
         2,
         "invalid CSR: row_ptr must be non-decreasing"},
        // Both an index equal to ncols and an out-of-order row: the range rule comes first.
        {"range before order",
         {1, 2, 3},
         {1, 0, 2},
         {0, 2, 3},
         2,
         2,
         "invalid CSR: column index out of range"},
        {"repeated column",
         {1, 2},
         {3, 3},
         {0, 2},
         1,
         4,
         "invalid CSR: column indices in each row must be strictly increasing"},
    };
    for (const auto& c : cases) {
        // The case is const, so its arrays are still intact for the comparison with the accepted
        // matrix.
        auto result = CsrMatrix::from_parts(c.values, c.cols, c.rows, c.nrows, c.ncols);
        if (c.text == nullptr) {
            ASSERT_TRUE(result) << c.name << ": " << error_text(result);
            EXPECT_EQ(result->values, c.values) << c.name;
            EXPECT_EQ(result->row_ptr, c.rows) << c.name;
        } else {
            EXPECT_EQ(error_text(result), std::string("Storage error: ") + c.text) << c.name;
        }
    }
}

// A NaN compares unequal to zero and is stored, while -0.0 compares equal to zero and is not. Row
// 0 keeps 1.5 in column 1 and row 1 keeps the NaN in column 0, hence offsets {0, 1, 2} in every
// layout.
TEST(CsrFromDense, KeepsNonZerosIncludingNanAndDropsBothZeros) {
    const float nan = std::nanf("");
    for (Order order : {Order::RowMajor, Order::ColumnMajor, Order::ReversedRows, Order::Padded}) {
        const auto m = make_matrix(2, 2, {0.0f, 1.5f, nan, -0.0f}, order);
        const auto csr = CsrMatrix::from_dense(m.view());
        // Must be an ASSERT, since the next lines index both stored values.
        ASSERT_EQ(csr.values.size(), 2u) << order_name(order);
        EXPECT_EQ(csr.values[0], 1.5f);
        // A NaN is not equal to itself, so EXPECT_EQ could not check it.
        EXPECT_TRUE(std::isnan(csr.values[1]));
        EXPECT_EQ(csr.col_indices, (U{1, 0}));
        EXPECT_EQ(csr.row_ptr, (U{0, 1, 2}));
        EXPECT_EQ(csr.nrows, 2u);
        EXPECT_EQ(csr.ncols, 2u);
    }
}

TEST(CsrFromDense, RoundTripAndEmptyShapes) {
    std::vector<float> values = uniform_24bit(6 * 7, 11);
    // Zeroes 14 of the 42 entries. Index 5 is not a multiple of 3, so the -0.0 below adds a
    // separate zero at row 0, column 5.
    for (std::size_t i = 0; i < values.size(); i += 3) values[i] = 0.0f;
    values[5] = -0.0f;
    for (Order order : {Order::RowMajor, Order::ColumnMajor, Order::ReversedRows, Order::Padded}) {
        const auto csr = CsrMatrix::from_dense(make_matrix(6, 7, values, order).view());
        // The invariants hold: from_parts accepts the same arrays.
        ASSERT_TRUE(
            CsrMatrix::from_parts(csr.values, csr.col_indices, csr.row_ptr, csr.nrows, csr.ncols));
        const auto dense = csr.to_dense();
        EXPECT_EQ(dense.shape(), (omnar::Shape<2>{6, 7}));
        const auto back = values_of(dense);
        for (std::size_t i = 0; i < values.size(); ++i) {
            EXPECT_EQ(back[i], values[i]) << order_name(order) << " " << i;
            // The equality above treats -0.0 and +0.0 as the same, so the sign needs its own test.
            EXPECT_FALSE(std::signbit(back[i]) && back[i] == 0.0f) << "-0.0 comes back as +0.0";
        }
    }
    const auto zeros =
        CsrMatrix::from_dense(make_matrix(3, 4, std::vector<float>(12, 0.0f)).view());
    EXPECT_TRUE(zeros.values.empty());
    // Even without stored values there is one offset per row plus the final one: four zeros for
    // three rows.
    EXPECT_EQ(zeros.row_ptr, (U{0, 0, 0, 0}));

    const std::vector<float> none;
    // The view is built by hand over empty storage. The conversion has no element to read but must
    // still write all nrows + 1 offsets, and the 3×0 shape must survive the way back.
    const auto no_cols = CsrMatrix::from_dense(omnar::ArrayView(none, {{3, 0}, {0, 1}, 0}));
    EXPECT_EQ(no_cols.row_ptr, (U{0, 0, 0, 0}));
    EXPECT_EQ(no_cols.to_dense().shape(), (omnar::Shape<2>{3, 0}));
}

}  // namespace
