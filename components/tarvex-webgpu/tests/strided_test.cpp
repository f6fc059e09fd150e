// The strided copy against a host reference that walks the same layouts, and its refusals.
#include <gtest/gtest.h>

#include <numeric>

#include "shared_device.hpp"
#include "tarvex_webgpu/application/strided.hpp"

namespace tarvex_webgpu {
namespace {

using omnar::Layout;
using testing::download;
using testing::test_device;
using testing::text_of;
using testing::upload;

// out[r][c] = in[offset + r' * s0 + c' * s1] with r', c' the broadcast indices.
std::vector<float> host_copy(const std::vector<float>& in, const Layout<2>& in_layout, const Layout<2>& out_layout,
                             std::vector<float> out) {
    for (std::size_t r = 0; r < out_layout.shape[0]; ++r) {
        for (std::size_t c = 0; c < out_layout.shape[1]; ++c) {
            const std::size_t ir = in_layout.shape[0] == 1 ? 0 : r;
            const std::size_t ic = in_layout.shape[1] == 1 ? 0 : c;
            const std::int64_t from = static_cast<std::int64_t>(in_layout.offset) +
                                      static_cast<std::int64_t>(ir) * in_layout.strides[0] +
                                      static_cast<std::int64_t>(ic) * in_layout.strides[1];
            const std::int64_t to = static_cast<std::int64_t>(out_layout.offset) +
                                    static_cast<std::int64_t>(r) * out_layout.strides[0] +
                                    static_cast<std::int64_t>(c) * out_layout.strides[1];
            out.at(static_cast<std::size_t>(to)) = in.at(static_cast<std::size_t>(from));
        }
    }
    return out;
}

struct CopyCase {
    const char* name;
    std::size_t in_len;
    Layout<2> in;
    std::size_t out_len;
    Layout<2> out;
};

class StridedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(StridedCopy, MatchesHostReference) {
    const CopyCase& c = GetParam();
    std::vector<float> in(c.in_len);
    std::iota(in.begin(), in.end(), 1.0F);
    WebGpuBuffer<float> in_buf = upload(in);
    auto out_buf = test_device().alloc_zeroed_with_hint<float>(c.out_len, PlacementHint::none());
    ASSERT_TRUE(out_buf);
    auto copied = strided::unary_elementwise_strided_into(test_device(), in_buf, c.in, *out_buf, c.out, 256);
    ASSERT_TRUE(copied) << text_of(copied.error());
    EXPECT_EQ(download(*out_buf), host_copy(in, c.in, c.out, std::vector<float>(c.out_len, 0.0F)));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StridedCopy,
    ::testing::Values(
        CopyCase{"contiguous", 6, {{2, 3}, {3, 1}, 0}, 6, {{2, 3}, {3, 1}, 0}},
        CopyCase{"row_broadcast", 4, {{1, 4}, {4, 1}, 0}, 12, {{3, 4}, {4, 1}, 0}},
        CopyCase{"column_broadcast", 3, {{3, 1}, {1, 1}, 0}, 12, {{3, 4}, {4, 1}, 0}},
        CopyCase{"transpose", 6, {{3, 2}, {1, 3}, 0}, 6, {{3, 2}, {2, 1}, 0}},
        CopyCase{"rows_reversed", 12, {{3, 4}, {-4, 1}, 8}, 12, {{3, 4}, {4, 1}, 0}},
        CopyCase{"both_reversed_with_offset", 20, {{3, 4}, {-5, -1}, 14}, 12, {{3, 4}, {4, 1}, 0}},
        CopyCase{"strided_output_with_offset", 6, {{2, 3}, {3, 1}, 0}, 20, {{2, 3}, {7, 2}, 3}},
        CopyCase{"output_stride0_on_extent1", 3, {{1, 3}, {3, 1}, 0}, 3, {{1, 3}, {0, 1}, 0}},
        CopyCase{"many_rows", 1000, {{1000, 1}, {1, 1}, 0}, 3000, {{1000, 3}, {3, 1}, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refusal {
    const char* name;
    std::size_t in_len;
    Layout<2> in;
    std::size_t out_len;
    Layout<2> out;
    const char* text;
};

class StridedCopyRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(StridedCopyRefusal, FailsBeforeAnyGpuWork) {
    const Refusal& c = GetParam();
    WebGpuBuffer<float> in_buf = upload(std::vector<float>(c.in_len, 1.0F));
    auto out_buf = test_device().alloc_zeroed_with_hint<float>(c.out_len, PlacementHint::none());
    ASSERT_TRUE(out_buf);
    auto copied = strided::unary_elementwise_strided_into(test_device(), in_buf, c.in, *out_buf, c.out, 256);
    ASSERT_FALSE(copied);
    EXPECT_EQ(text_of(copied.error()), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, StridedCopyRefusal,
    ::testing::Values(
        Refusal{"incompatible_broadcast", 6, {{2, 3}, {3, 1}, 0}, 6, {{3, 2}, {2, 1}, 0},
                "kernel dispatch failed: layout rejected: Incompatible broadcast: from [2, 3] to [3, 2]"},
        Refusal{"output_zero_stride_alias", 3, {{1, 3}, {3, 1}, 0}, 9, {{3, 3}, {0, 1}, 0},
                "kernel dispatch failed: output layout must not contain zero-stride aliasing"},
        Refusal{"input_past_buffer", 6, {{2, 3}, {3, 1}, 1}, 6, {{2, 3}, {3, 1}, 0},
                "kernel dispatch failed: layout rejected: Storage error: storage length 6 does not cover layout "
                "physical offsets 1..=6"},
        Refusal{"output_past_buffer", 6, {{2, 3}, {3, 1}, 0}, 5, {{2, 3}, {3, 1}, 0},
                "kernel dispatch failed: layout rejected: Storage error: storage length 5 does not cover layout "
                "physical offsets 0..=5"},
        Refusal{"negative_offset", 6, {{2, 3}, {-3, 1}, 0}, 6, {{2, 3}, {3, 1}, 0},
                "kernel dispatch failed: layout rejected: Storage error: layout accesses negative physical offset -3"},
        Refusal{"output_stride_beyond_i32", 3, {{1, 3}, {3, 1}, 0}, 3, {{1, 3}, {std::int64_t{1} << 31, 1}, 0},
                "kernel dispatch failed: stride 2147483648 exceeds i32 range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StridedCopyEmpty, ZeroExtentOutputSucceedsWithoutWork) {
    WebGpuBuffer<float> in_buf = upload(std::vector<float>(3, 1.0F));
    auto out_buf = test_device().alloc_zeroed_with_hint<float>(0, PlacementHint::none());
    ASSERT_TRUE(out_buf);
    EXPECT_TRUE(strided::unary_elementwise_strided_into(test_device(), in_buf, Layout<2>{{3, 1}, {1, 1}, 0}, *out_buf,
                                                        Layout<2>{{3, 0}, {0, 1}, 0}, 256));
}

TEST(StridedPadding, PadsInFrontAndNarrows) {
    const std::size_t row[] = {7};
    const std::size_t matrix[] = {2, 3};
    EXPECT_EQ(strided::pad_shape(row), (std::array<std::uint32_t, 4>{1, 1, 1, 7}));
    EXPECT_EQ(strided::pad_shape(matrix), (std::array<std::uint32_t, 4>{1, 1, 2, 3}));
    const std::int64_t strides[] = {-3, 1};
    EXPECT_EQ(strided::pad_strides(strides), (std::array<std::int32_t, 4>{0, 0, -3, 1}));
    const std::size_t huge[] = {std::size_t{1} << 32};
    EXPECT_EQ(text_of(strided::pad_shape(huge).error()), "kernel dispatch failed: dimension 4294967296 exceeds u32 range");
    const std::int64_t both_bad[] = {std::int64_t{-1} << 40, std::int64_t{1} << 40};
    EXPECT_EQ(text_of(strided::pad_strides(both_bad).error()),
              "kernel dispatch failed: stride -1099511627776 exceeds i32 range");
}

}  // namespace
}  // namespace tarvex_webgpu
