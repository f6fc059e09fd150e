/*
 * Tests the layout arithmetic on its own, without any array. Storage validation runs from a table
 * whose rows either pass or name the exact error expected, which also fixes the order in which
 * checks are made. The remaining tests cover shape products, single-index offsets, and the Layout
 * operations for building, classifying, broadcasting and transposing. Many inputs sit just beyond
 * the signed 64-bit range so that each overflow check is reached separately.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "omnar/layout.hpp"

namespace {

using namespace omnar;

// The smallest size that no longer fits in int64_t.
constexpr std::size_t pow2_63 = std::size_t{1} << 63;

std::string text_of(const OmnarError& error) { return to_string(error); }

// shape and strides are vectors because the kernel under test takes spans, so one table can mix
// ranks.
struct StorageCase {
    const char* name;
    std::vector<std::size_t> shape;
    std::vector<std::int64_t> strides;
    std::size_t offset;
    std::size_t storage_len;
    const char* error;  // nullptr: valid
};

// Each overflow row is built to pass the earlier checks and fail at the one it names. Extents of
// 2^63 + 1 are used because the code converts extent - 1, and 2^63 - 1 would still fit. In
// maximum_accumulation the span INT64_MAX is valid by itself, but adding it to offset 1 overflows.
// In minimum_accumulation the first axis reaches -INT64_MAX and the second takes off 2 more,
// passing the lowest int64_t. In offset_checked_before_axes both the offset and the extent are too
// large, and the offset must be the one reported.
const StorageCase storage_cases[] = {
    {"contiguous", {2, 3}, {3, 1}, 0, 6, nullptr},
    {"contiguous_short_storage",
     {2, 3},
     {3, 1},
     0,
     5,
     "Storage error: storage length 5 does not cover layout physical offsets 0..=5"},
    {"reversed", {3}, {-1}, 2, 3, nullptr},
    {"reversed_below_zero",
     {3},
     {-1},
     1,
     3,
     "Storage error: layout accesses negative physical offset -1"},
    {"broadcast_row", {4, 3}, {0, 1}, 0, 3, nullptr},
    {"transposed", {3, 2}, {1, 3}, 0, 6, nullptr},
    {"empty_ignores_everything", {0, 7}, {1, 1}, 1000, 0, nullptr},
    {"empty_rank3", {5, 0, 2}, {-9, 9, 9}, pow2_63, 0, nullptr},
    {"offset_not_signed",
     {1},
     {1},
     pow2_63,
     10,
     "Arithmetic overflow in layout calculations: layout base offset conversion"},
    {"offset_checked_before_axes",
     {pow2_63 + 1},
     {1},
     pow2_63,
     10,
     "Arithmetic overflow in layout calculations: layout base offset conversion"},
    {"shape_product",
     {std::size_t{1} << 32, std::size_t{1} << 32},
     {1, 1},
     0,
     1,
     "Arithmetic overflow in layout calculations: layout shape product"},
    {"dimension_bound_conversion",
     {pow2_63 + 1},
     {1},
     0,
     1,
     "Arithmetic overflow in layout calculations: layout dimension bound conversion"},
    {"dimension_bound_multiplication",
     {std::size_t{1} << 40},
     {std::int64_t{1} << 30},
     0,
     1,
     "Arithmetic overflow in layout calculations: layout dimension bound multiplication"},
    {"maximum_accumulation",
     {2, 2},
     {INT64_MAX, 1},
     1,
     1,
     "Arithmetic overflow in layout calculations: layout maximum offset accumulation"},
    {"minimum_accumulation",
     {2, 2},
     {-INT64_MAX, -2},
     0,
     1,
     "Arithmetic overflow in layout calculations: layout minimum offset accumulation"},
    {"storage_shorter_than_offset",
     {1, 1},
     {1, 1},
     4,
     4,
     "Storage error: storage length 4 does not cover layout physical offsets 4..=4"},
};

class ValidateStorage : public testing::TestWithParam<StorageCase> {};

TEST_P(ValidateStorage, AcceptsOrNamesTheFirstFailure) {
    const auto& c = GetParam();
    const auto result = kernels::validate_storage(c.shape, c.strides, c.offset, c.storage_len);
    if (c.error == nullptr) {
        // The streamed message is evaluated only if the expectation fails, so error() is not
        // called on a successful result.
        EXPECT_TRUE(result.has_value()) << text_of(result.error());
    } else {
        // ASSERT stops the test here, because error() must not be read from a result that holds a
        // value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(text_of(result.error()), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ValidateStorage, testing::ValuesIn(storage_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// {0, h, h} gives 0 although h * h alone is 2^80 and overflows, as the last case shows.
TEST(ShapeSize, ZeroExtentShortCircuitsTheProduct) {
    const std::size_t h = std::size_t{1} << 40;
    EXPECT_EQ(*kernels::shape_size(std::vector<std::size_t>{0, h, h}), 0u);
    EXPECT_EQ(*kernels::shape_size(std::vector<std::size_t>{2, 3, 4}), 24u);
    EXPECT_EQ(text_of(kernels::shape_size(std::vector<std::size_t>{h, h, 1}).error()),
              "Arithmetic overflow in layout calculations: layout shape product");
}

TEST(PhysicalOffset, ChecksRankThenEachIndex) {
    const std::vector<std::size_t> shape{2, 3};
    const std::vector<std::int64_t> strides{3, 1};
    // 4 + 1 * 3 + 2 * 1 = 9.
    EXPECT_EQ(*kernels::physical_offset(shape, strides, 4, std::vector<std::size_t>{1, 2}), 9u);
    EXPECT_EQ(
        text_of(
            kernels::physical_offset(shape, strides, 4, std::vector<std::size_t>{2, 0}).error()),
        "Index out of bounds: index [2, 0], shape [2, 3]");
    // The rank difference is reported before the (unconvertible) offset is looked at.
    EXPECT_EQ(
        text_of(kernels::physical_offset(shape, strides, pow2_63, std::vector<std::size_t>{0, 0, 0})
                    .error()),
        "Index out of bounds: index [0, 0, 0], shape [2, 3]");
    // Index 1 is in bounds, but 1 - 2 = -1 falls before the storage.
    EXPECT_EQ(
        text_of(kernels::physical_offset(std::vector<std::size_t>{3}, std::vector<std::int64_t>{-2},
                                         1, std::vector<std::size_t>{1})
                    .error()),
        "Storage error: layout index accesses negative physical offset -1");
    // The product 1 * INT64_MAX still fits; adding it to offset 1 does not.
    EXPECT_EQ(text_of(kernels::physical_offset(std::vector<std::size_t>{4},
                                               std::vector<std::int64_t>{INT64_MAX}, 1,
                                               std::vector<std::size_t>{1})
                          .error()),
              "Arithmetic overflow in layout calculations: layout offset accumulation");
    // Index 2 doubles INT64_MAX, so this fails one step earlier, before the addition.
    EXPECT_EQ(text_of(kernels::physical_offset(std::vector<std::size_t>{4},
                                               std::vector<std::int64_t>{INT64_MAX}, 0,
                                               std::vector<std::size_t>{2})
                          .error()),
              "Arithmetic overflow in layout calculations: layout offset multiplication");
}

TEST(CContiguous, RowMajorStridesAndOverflow) {
    EXPECT_EQ(Layout<3>::c_contiguous({2, 3, 4})->strides, (Strides<3>{12, 4, 1}));
    // The zero extent of the last axis is multiplied into the stride of the axis before it, while
    // a leading zero, as in the next case, leaves the strides unaffected.
    EXPECT_EQ(Layout<2>::c_contiguous({5, 0})->strides, (Strides<2>{0, 1}));
    EXPECT_EQ(Layout<2>::c_contiguous({0, 5})->strides, (Strides<2>{5, 1}));
    EXPECT_EQ(Layout<2>::c_contiguous({0, 5})->offset, 0u);
    // The strides {4, 1} would fit; it is the full product 2^62 * 4 that overflows.
    EXPECT_EQ(text_of(Layout<2>::c_contiguous({std::size_t{1} << 62, 4}).error()),
              "Arithmetic overflow in layout calculations: C-contiguous stride multiplication");
    EXPECT_EQ(text_of(Layout<2>::c_contiguous({pow2_63, 1}).error()),
              "Arithmetic overflow in layout calculations: C-contiguous dimension conversion");
}

// The stride 99 is accepted because its axis has extent 1, whereas an empty axis with stride 0 is
// rejected because 5 is expected there. Offset 17 makes no difference.
TEST(IsCContiguous, SkipsUnitAxesButNotEmptyOnes) {
    EXPECT_TRUE((Layout<2>{{1, 5}, {99, 1}, 0}.is_c_contiguous()));
    EXPECT_FALSE((Layout<2>{{0, 5}, {0, 1}, 0}.is_c_contiguous()));
    EXPECT_TRUE((Layout<2>{{3, 5}, {5, 1}, 17}.is_c_contiguous()));
    EXPECT_FALSE((Layout<2>{{3, 5}, {1, 3}, 0}.is_c_contiguous()));
    // The stride is right, but an extent of 2^63 is outside the signed range.
    EXPECT_FALSE((Layout<1>{{pow2_63}, {1}, 0}.is_c_contiguous()));
}

// Only the stretched axis loses its stride; the offset 7 carries over.
TEST(Broadcast, UnitAxesGetStrideZero) {
    const Layout<2> row{{1, 3}, {3, 1}, 7};
    const auto out = row.broadcast({4, 3});
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, (Layout<2>{{4, 3}, {0, 1}, 7}));
    EXPECT_EQ(text_of(row.broadcast({4, 2}).error()),
              "Incompatible broadcast: from [1, 3] to [4, 2]");
    // Extent 1 may also become 0, which still sets the stride to 0. A target of 1 is no change at
    // all, so the stride 5 survives.
    const Layout<1> unit{{1}, {5}, 0};
    EXPECT_EQ(*unit.broadcast({0}), (Layout<1>{{0}, {0}, 0}));
    EXPECT_EQ(*unit.broadcast({1}), unit);
}

// Extents and strides move together and the offset 4 stays. In {1, 1} the repeat is found at the
// second entry, and in {2, 0} the first entry is already out of range for rank 2.
TEST(Transpose, PermutesAndRejectsBadAxes) {
    const Layout<2> layout{{2, 3}, {3, 1}, 4};
    EXPECT_EQ(*layout.transpose({1, 0}), (Layout<2>{{3, 2}, {1, 3}, 4}));
    EXPECT_EQ(text_of(layout.transpose({1, 1}).error()),
              "Storage error: Duplicate axis 1 in transposition");
    EXPECT_EQ(text_of(layout.transpose({2, 0}).error()),
              "Storage error: Axis 2 out of range for transposition");
}

// An axis of extent 1 has a single index and so nothing to share, and an empty layout has no
// elements at all, even with both strides 0.
TEST(ZeroStrideAliasing, OnlyAxesOfExtentAboveOne) {
    EXPECT_TRUE((Layout<2>{{4, 3}, {0, 1}, 0}.has_zero_stride_aliasing()));
    EXPECT_FALSE((Layout<2>{{1, 3}, {0, 1}, 0}.has_zero_stride_aliasing()));
    EXPECT_FALSE((Layout<2>{{0, 3}, {0, 0}, 0}.has_zero_stride_aliasing()));
    EXPECT_TRUE((Layout<1>{{2}, {0}, 0}.has_zero_stride_aliasing()));
    EXPECT_FALSE((Layout<1>{{1}, {0}, 0}.has_zero_stride_aliasing()));
}

}  // namespace
