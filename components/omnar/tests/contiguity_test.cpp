// The contiguity questions every fast path asks: is a layout row-major or column-major dense,
// and do a view's elements form one block of its slice?
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/layout.hpp"

namespace {

using namespace omnar;

constexpr std::size_t two31 = std::size_t{1} << 31;
constexpr std::size_t two32 = std::size_t{1} << 32;
constexpr std::size_t two63 = std::size_t{1} << 63;
constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

struct ContiguityCase {
    const char* name;
    Layout<2> layout;
    std::size_t data_len;
    bool row_major;
    bool column_major;
    bool in_slice;  // contiguous_elements is present
};

const ContiguityCase cases[] = {
    // An extent of 0 is not skipped: its stride must still be the expected one.
    {"empty_rows", {{0, 5}, {5, 1}, 0}, 0, true, false, true},
    {"empty_rows_stride_zero", {{0, 5}, {0, 1}, 0}, 0, false, false, false},
    {"empty_columns_offset_past_slice", {{3, 0}, {0, 1}, 1000}, 0, true, false, false},
    // Axes of extent 1 are skipped, whatever their stride.
    {"one_element", {{1, 1}, {7, -3}, 2}, 3, true, true, true},
    {"one_element_past_slice", {{1, 1}, {1, 1}, 3}, 3, true, true, false},
    {"row_major", {{2, 3}, {3, 1}, 0}, 6, true, false, true},
    {"row_major_offset", {{2, 3}, {3, 1}, 4}, 10, true, false, true},
    {"row_major_overruns_slice", {{2, 3}, {3, 1}, 1}, 6, true, false, false},
    {"transposed", {{3, 2}, {1, 3}, 0}, 6, false, true, false},
    {"transposed_offset", {{3, 2}, {1, 3}, 2}, 8, false, true, false},
    {"row_sub_view", {{2, 2}, {4, 1}, 1}, 8, false, false, false},
    {"broadcast_rows", {{3, 2}, {0, 1}, 0}, 2, false, false, false},
    {"broadcast_single_row", {{1, 4}, {0, 1}, 0}, 4, true, true, true},
    {"broadcast_single_column", {{4, 1}, {1, 0}, 0}, 4, true, true, true},
    {"negative_row_stride", {{2, 2}, {-2, 1}, 2}, 4, false, false, false},
    {"reversed_row", {{1, 3}, {3, -1}, 2}, 3, false, false, false},
    {"offset_plus_size_overflows", {{1, 2}, {2, 1}, size_max - 1}, 8, true, true, false},
    {"extent_beyond_signed_range", {{1, two63}, {1, 1}, 0}, 8, false, false, false},
    // The row-major product is signed, the column-major one unsigned: 2^63 elements are still
    // column-major, while their transpose overflows the row-major count.
    {"column_major_product_two63",
     {{two32, two31}, {1, std::int64_t{1} << 32}, 0},
     8,
     false,
     true,
     false},
    {"row_major_product_two63",
     {{two31, two32}, {std::int64_t{1} << 32, 1}, 0},
     8,
     false,
     false,
     false},
};

// Reference model for small layouts: the physical offsets of every logical index, visiting the
// axes in the given order (the first one fastest).
std::vector<std::int64_t> offsets_in_order(const Layout<2>& layout, bool first_axis_fastest) {
    std::vector<std::int64_t> out;
    const auto [e0, e1] = layout.shape;
    const auto at = [&](std::size_t i, std::size_t j) {
        return static_cast<std::int64_t>(layout.offset) +
               static_cast<std::int64_t>(i) * layout.strides[0] +
               static_cast<std::int64_t>(j) * layout.strides[1];
    };
    if (first_axis_fastest) {
        for (std::size_t j = 0; j < e1; ++j)
            for (std::size_t i = 0; i < e0; ++i) out.push_back(at(i, j));
    } else {
        for (std::size_t i = 0; i < e0; ++i)
            for (std::size_t j = 0; j < e1; ++j) out.push_back(at(i, j));
    }
    return out;
}

bool consecutive(const std::vector<std::int64_t>& offsets) {
    for (std::size_t k = 1; k < offsets.size(); ++k)
        if (offsets[k] != offsets[0] + static_cast<std::int64_t>(k)) return false;
    return true;
}

class Contiguity : public testing::TestWithParam<ContiguityCase> {};

TEST_P(Contiguity, AnswersEachQuestionOnce) {
    const auto& c = GetParam();
    EXPECT_EQ(c.layout.is_c_contiguous(), c.row_major);
    EXPECT_EQ(c.layout.is_column_major(), c.column_major);

    std::vector<float> data(c.data_len);
    std::iota(data.begin(), data.end(), 0.0f);
    const auto elements = ArrayView(data, c.layout).contiguous_elements();
    const auto writable = ArrayViewMut(data, c.layout).contiguous_elements();
    ASSERT_EQ(elements.has_value(), c.in_slice);
    ASSERT_EQ(writable.has_value(), c.in_slice);
    if (!c.in_slice) return;
    // The block starts at the offset and holds every element, in logical order.
    EXPECT_EQ(elements->data(), data.data() + c.layout.offset);
    EXPECT_EQ(writable->data(), elements->data());
    EXPECT_EQ(elements->size(), c.layout.shape[0] * c.layout.shape[1]);
    const std::vector<float> block(elements->begin(), elements->end());
    const Array<2> copy = ArrayView(data, c.layout).to_contiguous();
    EXPECT_EQ(block, std::vector<float>(copy.storage().begin(), copy.storage().end()));
}

// For a non-empty layout, dense means its offsets in logical order are consecutive.
TEST_P(Contiguity, AgreesWithTheOffsetsOfSmallNonEmptyLayouts) {
    const auto& c = GetParam();
    const auto [e0, e1] = c.layout.shape;
    if (e0 == 0 || e1 == 0 || e0 > 64 || e1 > 64) GTEST_SKIP() << "empty or too large to enumerate";
    const auto row_order = offsets_in_order(c.layout, false);
    EXPECT_EQ(consecutive(row_order), c.row_major);
    EXPECT_EQ(consecutive(offsets_in_order(c.layout, true)), c.column_major);
    const bool inside =
        row_order.front() >= 0 && row_order.back() < static_cast<std::int64_t>(c.data_len);
    EXPECT_EQ(consecutive(row_order) && inside, c.in_slice);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Contiguity, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArrayViewMut, WritesThroughItsBlockAndReadsAsAView) {
    Array<2> array = Array<2>::from_elem({2, 3}, 0.0f);
    const ArrayViewMut view = array.view_mut();
    const auto block = view.contiguous_elements();
    ASSERT_TRUE(block);
    std::iota(block->begin(), block->end(), 1.0f);
    const ArrayView read = view;
    EXPECT_EQ(*read.get(1, 2).value(), 6.0f);
    EXPECT_EQ(read.layout(), array.layout());
}

}  // namespace
