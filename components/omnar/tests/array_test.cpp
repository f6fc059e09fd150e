/*
 * Tests building arrays from vectors, layouts and fill values, reading elements through views, and
 * walking strided views in logical order. Test data usually comes from iota, so an element's value
 * equals its storage position and shows which slot was read. The iteration table feeds one
 * parameterised test that checks the iterator and the contiguous copy against the same expected
 * positions. Recoverable failures are compared by their full message, fatal ones by the exception
 * thrown.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numeric>
#include <vector>

#include "base/fatal.hpp"
#include "omnar/array.hpp"

namespace {

using namespace omnar;

// Floats represent these small integers exactly, so comparing with == is sound.
std::vector<float> iota(std::size_t n) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

// The storage positions an iterator visits, recovered from the element addresses.
std::vector<std::ptrdiff_t> visited(const ArrayView& view) {
    std::vector<std::ptrdiff_t> positions;
    ElementIter it = view.elements();
    while (const float* x = it.next()) positions.push_back(x - view.data().data());
    EXPECT_EQ(it.next(), nullptr);  // stays finished
    return positions;
}

TEST(ArrayFromVec, RowMajorLayoutOrLengthError) {
    const auto a = Array<2>::from_vec({2, 3}, iota(6));
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->layout(), (Layout<2>{{2, 3}, {3, 1}, 0}));
    EXPECT_EQ(to_string(Array<2>::from_vec({2, 3}, iota(5)).error()),
              "Storage error: Vector length 5 does not match layout size 6");
    const auto empty = Array<2>::from_vec({0, 4}, {});
    ASSERT_TRUE(empty.has_value());
    // Strides are built from the last axis, so the 0 in front does not affect them: 1, then 1 * 4.
    EXPECT_EQ(empty->layout().strides, (Strides<2>{4, 1}));
    // An extent of 2^63 fails while the strides are being built, so the wrong vector length of 3
    // is not what gets reported.
    EXPECT_EQ(to_string(Array<2>::from_vec({std::size_t{1} << 63, 1}, iota(3)).error()),
              "Arithmetic overflow in layout calculations: C-contiguous dimension conversion");
    EXPECT_EQ(Array<1>::from_vec({3}, iota(3))->layout(), (Layout<1>{{3}, {1}, 0}));
}

TEST(ArrayCreate, ValidatesTheGivenLayout) {
    const auto column_major = Array<2>::create(Layout<2>{{2, 2}, {1, 2}, 0}, iota(4));
    ASSERT_TRUE(column_major.has_value());
    // With offset 1 the last element sits at 1 + 1 + 2 = 4, one past the end of four elements.
    EXPECT_EQ(to_string(Array<2>::create(Layout<2>{{2, 2}, {1, 2}, 1}, iota(4)).error()),
              "Storage error: storage length 4 does not cover layout physical offsets 1..=4");
}

TEST(ArrayFromElem, FillsEveryElementAndKeepsTheSignOfZero) {
    const auto a = Array<2>::from_elem({2, 3}, 1.5f);
    EXPECT_EQ(a.layout(), (Layout<2>{{2, 3}, {3, 1}, 0}));
    for (const float x : a.storage()) EXPECT_EQ(x, 1.5f);
    const auto negative_zero = Array<1>::from_elem({4}, -0.0f);
    ASSERT_EQ(negative_zero.storage().size(), 4u);
    // -0.0f == 0.0f holds, so only the sign bit can tell the two apart.
    for (const float x : negative_zero.storage()) EXPECT_TRUE(std::signbit(x));
    const auto positive_zero = Array<1>::from_elem({4}, 0.0f);
    for (const float x : positive_zero.storage()) EXPECT_EQ(std::bit_cast<std::uint32_t>(x), 0u);
    // 2^62 * 4 is 2^64, which does not fit. from_elem returns a plain array with no error channel,
    // so the failure arrives as an exception.
    EXPECT_THROW(Array<2>::from_elem({std::size_t{1} << 62, 4}, 1.0f), base::FatalAssertion);
}

TEST(ArrayViewGet, ChecksIndexAndBackingSlice) {
    const auto data = iota(4);
    const ArrayView view(data, Layout<2>{{2, 2}, {2, 1}, 0});
    // The first dereference opens the result, the second follows the element pointer.
    EXPECT_EQ(**view.get(1, 0), 2.0f);
    EXPECT_EQ(to_string(view.get(2, 0).error()), "Index out of bounds: index [2, 0], shape [2, 2]");
    EXPECT_EQ(to_string(view.get(0, 2).error()), "Index out of bounds: index [0, 2], shape [2, 2]");
    // Index [1, 1] lies within the shape, but its offset 2 + 1 = 3 is past the three elements, so
    // get has to check the slice as well as the index.
    const ArrayView short_view(std::span<const float>(data).first(3), Layout<2>{{2, 2}, {2, 1}, 0});
    EXPECT_EQ(to_string(short_view.get(1, 1).error()),
              "Storage error: physical offset 3 exceeds backing slice length 3");
    // Row 1 starts at 1 - 2 = -1.
    const ArrayView reversed(data, Layout<2>{{2, 2}, {-2, 1}, 1});
    EXPECT_EQ(to_string(reversed.get(1, 0).error()),
              "Storage error: layout index accesses negative physical offset -1");
}

// positions lists the expected storage positions in logical order, last axis fastest, so its
// length is also the element count.
struct IterCase {
    const char* name;
    Layout<2> layout;
    std::size_t data_len;
    std::vector<std::ptrdiff_t> positions;
};

// In negative_row_stride, row 0 starts at 2 and row 1 at 2 - 2 = 0, giving 2, 3, 0, 1. In
// broadcast_row, stride 0 repeats positions 1 and 2 for each of the three rows. In
// unit_axis_is_fast_path, the stride of 100 has no effect because that axis has only index 0.
const IterCase iter_cases[] = {
    {"row_major", {{2, 3}, {3, 1}, 0}, 6, {0, 1, 2, 3, 4, 5}},
    {"column_major", {{2, 3}, {1, 2}, 0}, 6, {0, 2, 4, 1, 3, 5}},
    {"negative_row_stride", {{2, 2}, {-2, 1}, 2}, 4, {2, 3, 0, 1}},
    {"both_reversed", {{2, 2}, {-2, -1}, 3}, 4, {3, 2, 1, 0}},
    {"broadcast_row", {{3, 2}, {0, 1}, 1}, 3, {1, 2, 1, 2, 1, 2}},
    {"unit_axis_is_fast_path", {{1, 4}, {100, 1}, 1}, 5, {1, 2, 3, 4}},
    {"sub_view", {{2, 2}, {4, 1}, 1}, 8, {1, 2, 5, 6}},
    {"empty", {{0, 3}, {3, 1}, 0}, 0, {}},
};

class ElementIteration : public testing::TestWithParam<IterCase> {};

TEST_P(ElementIteration, VisitsRowMajorLogicalOrder) {
    const auto& c = GetParam();
    const auto data = iota(c.data_len);
    const ArrayView view(data, c.layout);
    // Used only for the initial count; visited makes an iterator of its own.
    ElementIter it = view.elements();
    EXPECT_EQ(it.remaining(), c.positions.size());
    EXPECT_EQ(visited(view), c.positions);

    // The copy is row-major with offset 0 whatever the source strides, so its storage must equal
    // the source values read in logical order.
    const Array<2> copy = view.to_contiguous();
    EXPECT_EQ(copy.layout(), *Layout<2>::c_contiguous(c.layout.shape));
    std::vector<float> expected;
    for (const auto p : c.positions) expected.push_back(data[p]);
    EXPECT_EQ(std::vector<float>(copy.storage().begin(), copy.storage().end()), expected);
}

// GoogleTest needs unique names made of letters, digits and underscores, which the name fields
// supply.
INSTANTIATE_TEST_SUITE_P(Layouts, ElementIteration, testing::ValuesIn(iter_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ElementIteration, RemainingCountsDown) {
    const auto data = iota(6);
    ElementIter it(ArrayView(data, Layout<2>{{2, 3}, {1, 2}, 0}));
    it.next();
    it.next();
    // Two of the 2 * 3 elements have been consumed.
    EXPECT_EQ(it.remaining(), 4u);
}

// The view is already dense and row-major, the one case where returning the same memory would look
// correct by value, so the pointers are compared too.
TEST(ToContiguous, NeverAliasesTheView) {
    const auto data = iota(6);
    const ArrayView view(data, Layout<2>{{2, 3}, {3, 1}, 0});
    const auto copy = view.to_contiguous();
    EXPECT_NE(copy.storage().data(), data.data());
    EXPECT_EQ(std::vector<float>(copy.storage().begin(), copy.storage().end()), data);
}

// The layout needs six elements and the slice has four. The exception comes from construction,
// before any call to next.
TEST(ElementIteration, RowMajorViewOutsideItsSliceIsFatal) {
    const auto data = iota(4);
    EXPECT_THROW(ElementIter(ArrayView(data, Layout<2>{{2, 3}, {3, 1}, 0})), base::FatalAssertion);
}

}  // namespace
