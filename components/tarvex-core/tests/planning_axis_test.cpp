/*
 * Checks how rank-2 reductions and scans are planned into a metadata record and a workgroup count,
 * using only layouts and lengths, with no device. A plan comes in two layers: the outer result
 * fails when a request is rejected, and the inner optional is empty when there is nothing to
 * dispatch. Success tests compare records byte by byte or counts with worked numbers. Failure
 * tables pair a bad request with its message, and some rows break two rules at once to pin which
 * check runs first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tarvex_core/planning_axis.hpp"

namespace {

using omnar::Layout;
using tarvex_core::AxisReductionMeta;
using tarvex_core::AxisScanLayout;
using tarvex_core::to_string;
namespace reduction = tarvex_core::reduction;
namespace scan = tarvex_core::scan;

Layout<2> row_major(std::size_t rows, std::size_t cols) {
    // Strides are {cols, 1}. The result is dereferenced unchecked, so callers must pass shapes
    // whose layout can be built; zero rows are fine and keep the stride cols.
    return *Layout<2>::c_contiguous({rows, cols});
}

// The record as the WGSL kernel reads it: ten little-endian 32-bit words at fixed offsets.
std::vector<std::uint8_t> bytes_of(const AxisReductionMeta& meta) {
    // The whole struct is copied, gaps included, so a size other than 48 bytes or a nonzero word
    // in the gap fails the comparison.
    std::vector<std::uint8_t> out(sizeof meta);
    std::memcpy(out.data(), &meta, sizeof meta);
    return out;
}

std::vector<std::uint8_t> expected_bytes(std::uint32_t rows, std::uint32_t cols, std::int32_t is0,
                                         std::int32_t is1, std::int32_t os0, std::int32_t os1,
                                         std::uint32_t in_off, std::uint32_t out_off,
                                         std::uint32_t z, std::uint32_t w) {
    // Bytes 24 to 31 are never written below and stay zero: the last four words begin at 32, a
    // 16-byte boundary, rather than straight after the strides.
    std::vector<std::uint8_t> out(48, 0);
    const auto put = [&](std::size_t at, std::uint32_t v) {
        // The lowest byte goes first whatever the host's byte order: 258 becomes 2, 1, 0, 0.
        for (int b = 0; b < 4; ++b) out[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
    };
    put(0, rows);
    put(4, cols);
    put(8, static_cast<std::uint32_t>(is0));
    put(12, static_cast<std::uint32_t>(is1));
    put(16, static_cast<std::uint32_t>(os0));
    put(20, static_cast<std::uint32_t>(os1));
    put(32, in_off);
    put(36, out_off);
    put(40, z);
    put(44, w);
    return out;
}

TEST(AxisReductionPlan, RowReductionRecord) {
    const Layout<2> out{{3, 1}, {1, 1}, 0};
    const auto plan = reduction::plan_axis_reduction(row_major(3, 4), 12, out, 3, 1, 256, false);
    ASSERT_TRUE(plan.has_value() && plan->has_value());
    // The last two words are the axis, 1, and the number of outputs, 3. Three outputs fit in one
    // block of 256, hence one workgroup.
    EXPECT_EQ(bytes_of((*plan)->meta), expected_bytes(3, 4, 4, 1, 1, 1, 0, 0, 1, 3));
    EXPECT_EQ((*plan)->workgroups, 1u);
}

TEST(AxisReductionPlan, ColumnReductionRecord) {
    const auto plan =
        reduction::plan_axis_reduction(row_major(3, 4), 12, row_major(1, 4), 4, 0, 256, false);
    ASSERT_TRUE(plan.has_value() && plan->has_value());
    // Reducing along axis 0 leaves one output per column, so the last word is 4, and the output
    // row stride is 4 although there is only one row.
    EXPECT_EQ(bytes_of((*plan)->meta), expected_bytes(3, 4, 4, 1, 4, 1, 0, 0, 0, 4));
}

TEST(AxisReductionPlan, WidthMustBeAPowerOfTwo) {
    // Zero needs its own case because the usual test, w & (w - 1) == 0, accepts it. 384 is a
    // multiple of 128 but still no power of two.
    for (const std::uint32_t width : {0u, 3u, 384u}) {
        const auto plan = reduction::plan_axis_reduction(row_major(3, 4), 12, row_major(3, 1), 3, 1,
                                                         width, false);
        ASSERT_FALSE(plan.has_value());
        EXPECT_EQ(to_string(plan.error()), "kernel dispatch failed: reduction block width " +
                                               std::to_string(width) + " must be a power of two");
    }
    // One is 2^0 and so valid; with one output per workgroup, three outputs take three.
    const auto unit =
        reduction::plan_axis_reduction(row_major(3, 4), 12, row_major(3, 1), 3, 1, 1, false);
    EXPECT_EQ((*unit)->workgroups, 3u);
    EXPECT_TRUE(reduction::validate_reduction_width(256).has_value());
    EXPECT_EQ(to_string(reduction::validate_reduction_width(0).error()),
              "kernel dispatch failed: reduction block width 0 must be a power of two");
}

TEST(AxisReductionPlan, WorkgroupsCoverTheOutput) {
    // The count rounds up: 600 outputs fill two blocks of 256 and part of a third, while 512 fill
    // exactly two and must not gain an empty one.
    const auto plan = reduction::plan_axis_reduction(row_major(600, 2), 1200, row_major(600, 1),
                                                     600, 1, 256, false);
    EXPECT_EQ((*plan)->workgroups, 3u);
    const auto exact = reduction::plan_axis_reduction(row_major(512, 2), 1024, row_major(512, 1),
                                                      512, 1, 256, false);
    EXPECT_EQ((*exact)->workgroups, 2u);
}

// Serves both the reduction and the scan tables. The lengths are only numbers given to the
// planner, so a case can claim billions of elements without allocating them; message omits the
// dispatch prefix, which the test adds.
struct FailureCase {
    const char* name;
    Layout<2> input;
    std::size_t input_len;
    Layout<2> output;
    std::size_t output_len;
    std::size_t axis;
    bool same_buffer;
    const char* message;
};

// Each row satisfies the checks that run before the one it targets. In row_stride_i32 the last
// offset is 2^31 + 3, so a length of 2^31 + 4 passes the storage check and only the stride is
// refused. In zero_stride_output three rows would all land on element 0. In
// shape_before_same_buffer two rules are broken and the shape must win.
const FailureCase reduction_failures[] = {
    {"axis", row_major(3, 4), 12, row_major(3, 1), 3, 2, false,
     "axis 2 is out of bounds for rank-2 reduction"},
    {"shape", row_major(3, 4), 12, row_major(3, 4), 12, 1, false,
     "axis reduction output shape mismatch: input [3, 4], axis 1, out [3, 4]"},
    {"shape_before_same_buffer", row_major(3, 4), 12, row_major(3, 4), 12, 1, true,
     "axis reduction output shape mismatch: input [3, 4], axis 1, out [3, 4]"},
    {"same_buffer", row_major(3, 4), 12, row_major(3, 1), 3, 1, true,
     "axis reduction output buffer must not alias input buffer"},
    {"zero_stride_output",
     row_major(3, 4),
     12,
     {{3, 1}, {0, 1}, 0},
     3,
     1,
     false,
     "axis reduction output layout must not contain zero-stride aliasing"},
    {"input_storage", row_major(3, 4), 11, row_major(3, 1), 3, 1, false,
     "layout rejected: Storage error: storage length 11 does not cover layout physical offsets "
     "0..=11"},
    {"output_storage", row_major(3, 4), 12, row_major(3, 1), 2, 1, false,
     "layout rejected: Storage error: storage length 2 does not cover layout physical offsets "
     "0..=2"},
    {"row_stride_i32",
     {{2, 4}, {std::int64_t{1} << 31, 1}, 0},
     (std::size_t{1} << 31) + 4,
     row_major(2, 1),
     2,
     1,
     false,
     "input row stride 2147483648 exceeds i32 range"},
    {"output_offset_u32",
     row_major(3, 4),
     12,
     {{3, 1}, {1, 1}, std::size_t{1} << 32},
     (std::size_t{1} << 32) + 3,
     1,
     false,
     "output offset 4294967296 exceeds u32 range"},
};

class AxisReductionFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(AxisReductionFailures, FirstFailingCheckIsReported) {
    const auto& c = GetParam();
    const auto plan = reduction::plan_axis_reduction(c.input, c.input_len, c.output, c.output_len,
                                                     c.axis, 256, c.same_buffer);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(to_string(plan.error()), std::string("kernel dispatch failed: ") + c.message);
}

INSTANTIATE_TEST_SUITE_P(Checks, AxisReductionFailures, testing::ValuesIn(reduction_failures),
                         [](const auto& info) { return std::string(info.param.name); });

// A stride of 0 aliases only when the axis has more than one index. Here its extent is 1, so the
// three outputs still lie at 0, 1 and 2.
TEST(AxisReductionPlan, ZeroStrideOnAUnitAxisIsAllowed) {
    const auto plan =
        reduction::plan_axis_reduction(row_major(3, 4), 12, {{3, 1}, {1, 0}, 0}, 3, 1, 256, false);
    EXPECT_TRUE(plan.has_value() && plan->has_value());
}

TEST(AxisReductionPlan, EmptyOutputHasNoPlan) {
    const auto none =
        reduction::plan_axis_reduction(row_major(0, 4), 0, row_major(0, 1), 0, 1, 256, false);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    // No input rows, yet one output per column remains, so a plan must exist with a row count of
    // 0. What decides is the output's size, not the input's.
    const auto columns =
        reduction::plan_axis_reduction(row_major(0, 4), 0, row_major(1, 4), 4, 0, 256, false);
    ASSERT_TRUE(columns.has_value() && columns->has_value());
    EXPECT_EQ(bytes_of((*columns)->meta), expected_bytes(0, 4, 4, 1, 4, 1, 0, 0, 0, 4));
}

TEST(AxisScanPlan, DirectionBitsAndLineCount) {
    const auto reverse_rows =
        scan::plan_axis_scan(row_major(2, 5), 10, row_major(2, 5), 10, 0, true, 256, false);
    ASSERT_TRUE(reverse_rows.has_value() && reverse_rows->has_value());
    // The 2 holds the direction above the axis: bit 0 is the axis, here 0, and bit 1 is set for
    // reverse. The 5 is the line count, one line per column.
    EXPECT_EQ(bytes_of((*reverse_rows)->meta), expected_bytes(2, 5, 5, 1, 5, 1, 0, 0, 2, 5));
    // Lines no longer than the width share a workgroup, one invocation each.
    EXPECT_EQ((*reverse_rows)->layout, AxisScanLayout::invocation_per_line);
    EXPECT_EQ((*reverse_rows)->workgroups, 1u);
    const auto forward =
        scan::plan_axis_scan(row_major(2, 5), 10, row_major(2, 5), 10, 1, false, 256, false);
    // Forward leaves bit 1 clear, so the word equals the axis itself.
    EXPECT_EQ((*forward)->meta.offsets.axis, 1u);
    EXPECT_EQ((*forward)->workgroups, 1u);
}

// Lines longer than the width keep a workgroup each unless there are many of them; a grid of
// one invocation per line covers the line count in blocks of kScanLinesPerWorkgroup.
struct ScanLayoutCase {
    // For axis 0 a line runs down a column, so its length is rows and the line count is cols; for
    // axis 1 the two trade places.
    std::size_t rows, cols, axis;
    std::uint32_t width;
    AxisScanLayout layout;
    std::uint32_t workgroups;
};

TEST(AxisScanPlan, LayoutFollowsLineLengthAndCount) {
    // The cases sit on both sides of each switch. Lines of 256 fit the width, and 65 of them need
    // two blocks of 64. At length 257 they get a workgroup each up to 1023 lines, but 1024 lines
    // change the layout and need 1024 / 64 = 16. The last case gives 2^24 / 64 = 2^18.
    const ScanLayoutCase cases[] = {
        {1, 256, 1, 256, AxisScanLayout::invocation_per_line, 1},
        {256, 65, 0, 256, AxisScanLayout::invocation_per_line, 2},
        {1, 257, 1, 256, AxisScanLayout::workgroup_per_line, 1},
        {257, 1023, 0, 256, AxisScanLayout::workgroup_per_line, 1023},
        {1024, 257, 1, 256, AxisScanLayout::invocation_per_line, 16},
        {3, 17, 1, 16, AxisScanLayout::workgroup_per_line, 3},
        {1u << 24, 2, 1, 256, AxisScanLayout::invocation_per_line, 1u << 18},
    };
    for (const auto& c : cases) {
        const auto plan = scan::plan_axis_scan(row_major(c.rows, c.cols), c.rows * c.cols,
                                               row_major(c.rows, c.cols), c.rows * c.cols, c.axis,
                                               false, c.width, false);
        ASSERT_TRUE(plan.has_value() && plan->has_value());
        EXPECT_EQ((*plan)->layout, c.layout) << c.rows << " x " << c.cols << " axis " << c.axis;
        EXPECT_EQ((*plan)->workgroups, c.workgroups) << c.rows << " x " << c.cols;
        EXPECT_EQ((*plan)->meta.offsets.line_count, c.axis == 0 ? c.cols : c.rows);
    }
}

// A scan keeps its input's shape, so the output must match it exactly. The shape row also sets
// same_buffer, which fixes that the shape is checked first. In zero_stride_output a length of 5
// covers offsets 0 to 4, so storage is not what fails.
const FailureCase scan_failures[] = {
    {"axis", row_major(2, 5), 10, row_major(2, 5), 10, 2, false,
     "scan axis 2 is out of bounds for rank-2 scan"},
    {"shape", row_major(2, 5), 10, row_major(2, 4), 8, 0, true,
     "scan output shape mismatch: input [2, 5], out [2, 4]"},
    {"same_buffer", row_major(2, 5), 10, row_major(2, 5), 10, 0, true,
     "scan output buffer must not alias input buffer"},
    {"zero_stride_output",
     row_major(2, 5),
     10,
     {{2, 5}, {0, 1}, 0},
     5,
     0,
     false,
     "scan output layout must not contain zero-stride aliasing"},
    {"input_storage", row_major(2, 5), 9, row_major(2, 5), 10, 0, false,
     "layout rejected: Storage error: storage length 9 does not cover layout physical offsets "
     "0..=9"},
};

class AxisScanFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(AxisScanFailures, FirstFailingCheckIsReported) {
    const auto& c = GetParam();
    const auto plan = scan::plan_axis_scan(c.input, c.input_len, c.output, c.output_len, c.axis,
                                           false, 256, c.same_buffer);
    ASSERT_FALSE(plan.has_value());
    EXPECT_EQ(to_string(plan.error()), std::string("kernel dispatch failed: ") + c.message);
}

INSTANTIATE_TEST_SUITE_P(Checks, AxisScanFailures, testing::ValuesIn(scan_failures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AxisScanPlan, WidthAndEmptyOutput) {
    const auto bad =
        scan::plan_axis_scan(row_major(2, 5), 10, row_major(2, 5), 10, 0, false, 384, false);
    EXPECT_EQ(to_string(bad.error()),
              "kernel dispatch failed: scan block width 384 must be a power of two");
    // Five columns of length zero still leave nothing to write, so the scan succeeds with no plan,
    // unlike a column reduction over no rows.
    const auto none =
        scan::plan_axis_scan(row_major(0, 5), 0, row_major(0, 5), 0, 0, false, 256, false);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

}  // namespace
