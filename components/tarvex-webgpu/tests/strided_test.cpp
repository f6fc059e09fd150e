// The strided copy against a host reference that walks the same layouts, and its refusals.
#include <gtest/gtest.h>

#include <bit>
#include <numeric>
#include <random>

#include "base/text.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/strided/strided.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu_previous_kernels.hpp"

namespace tarvex_webgpu {
namespace {

using omnar::Layout;
using namespace testing;

// out[r][c] = in[offset + r' * s0 + c' * s1] with r', c' the broadcast indices.
std::vector<float> host_copy(const std::vector<float>& in, const Layout<2>& in_layout,
                             const Layout<2>& out_layout, std::vector<float> out) {
    for (std::size_t r = 0; r < out_layout.shape[0]; ++r) {
        for (std::size_t c = 0; c < out_layout.shape[1]; ++c) {
            // An input axis of extent 1 stays at index 0 while the output index moves on, which is
            // how one row or column is repeated.
            const std::size_t ir = in_layout.shape[0] == 1 ? 0 : r;
            const std::size_t ic = in_layout.shape[1] == 1 ? 0 : c;
            const std::int64_t from = static_cast<std::int64_t>(in_layout.offset) +
                                      static_cast<std::int64_t>(ir) * in_layout.strides[0] +
                                      static_cast<std::int64_t>(ic) * in_layout.strides[1];
            const std::int64_t to = static_cast<std::int64_t>(out_layout.offset) +
                                    static_cast<std::int64_t>(r) * out_layout.strides[0] +
                                    static_cast<std::int64_t>(c) * out_layout.strides[1];
            // Both accesses are bounds-checked. A negative position becomes a huge unsigned one
            // and throws, so a mistaken layout in a case shows up here instead of reading stray
            // memory.
            out.at(static_cast<std::size_t>(to)) = in.at(static_cast<std::size_t>(from));
        }
    }
    // The output buffer comes in by value with the caller's fill, so elements outside the output
    // layout keep that fill and can be compared as well.
    return out;
}

struct CopyCase {
    const char* name;
    // Lengths count the elements of the whole buffer and may exceed what the layout reaches.
    std::size_t in_len;
    Layout<2> in;
    std::size_t out_len;
    Layout<2> out;
};

class StridedCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(StridedCopy, MatchesHostReference) {
    const CopyCase& c = GetParam();
    std::vector<float> in(c.in_len);
    // Counting from 1 makes the inputs distinct and non-zero, so a wrong source element, or one
    // never written over the zeroed output, shows in the comparison.
    std::iota(in.begin(), in.end(), 1.0F);
    WebGpuBuffer<float> in_buf = upload(in);
    auto out_buf = test_device().alloc_zeroed_with_hint<float>(c.out_len, PlacementHint::none());
    ASSERT_TRUE(out_buf);
    auto copied = strided::unary_elementwise_strided_into(test_device(), {in_buf, c.in},
                                                          {*out_buf, c.out}, 256);
    ASSERT_TRUE(copied) << text_of(copied.error());
    // The whole buffer is compared, not just the layout's elements. In strided_output_with_offset
    // only positions 3, 5, 7, 10, 12 and 14 of 20 may change, and a write into a gap fails the
    // test.
    EXPECT_EQ(download(*out_buf), host_copy(in, c.in, c.out, std::vector<float>(c.out_len, 0.0F)));
}

// Reversed layouts place the offset at the element read first: rows_reversed starts its rows at 8,
// 4 and 0. A zero output stride is accepted on an axis of extent 1, since a single row cannot
// overlap itself.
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
    // Both buffers exist before the copy is tried, so the refusal comes from the copy's own checks
    // and not from an allocation.
    ASSERT_TRUE(out_buf);
    auto copied = strided::unary_elementwise_strided_into(test_device(), {in_buf, c.in},
                                                          {*out_buf, c.out}, 256);
    ASSERT_FALSE(copied);
    EXPECT_EQ(text_of(copied.error()), c.text);
}

// Each case breaks one rule and keeps to the others. The aliasing output has 9 elements, enough
// for its layout, but its three rows would write the same three elements. Offset 1 moves the last
// input element to position 6 of a 6-element buffer. The stride of 2^31 lies on an axis of extent
// 1, so the layout fits its storage and only the 32-bit range is exceeded.
INSTANTIATE_TEST_SUITE_P(
    Layouts, StridedCopyRefusal,
    ::testing::Values(
        Refusal{"incompatible_broadcast",
                6,
                {{2, 3}, {3, 1}, 0},
                6,
                {{3, 2}, {2, 1}, 0},
                "kernel dispatch failed: layout rejected: Incompatible broadcast: from [2, 3] to "
                "[3, 2]"},
        Refusal{"output_zero_stride_alias",
                3,
                {{1, 3}, {3, 1}, 0},
                9,
                {{3, 3}, {0, 1}, 0},
                "kernel dispatch failed: output layout must not contain zero-stride aliasing"},
        Refusal{"input_past_buffer",
                6,
                {{2, 3}, {3, 1}, 1},
                6,
                {{2, 3}, {3, 1}, 0},
                "kernel dispatch failed: layout rejected: Storage error: storage length 6 does not "
                "cover layout "
                "physical offsets 1..=6"},
        Refusal{"output_past_buffer",
                6,
                {{2, 3}, {3, 1}, 0},
                5,
                {{2, 3}, {3, 1}, 0},
                "kernel dispatch failed: layout rejected: Storage error: storage length 5 does not "
                "cover layout "
                "physical offsets 0..=5"},
        Refusal{"negative_offset",
                6,
                {{2, 3}, {-3, 1}, 0},
                6,
                {{2, 3}, {3, 1}, 0},
                "kernel dispatch failed: layout rejected: Storage error: layout accesses negative "
                "physical offset -3"},
        Refusal{"output_stride_beyond_i32",
                3,
                {{1, 3}, {3, 1}, 0},
                3,
                {{1, 3}, {std::int64_t{1} << 31, 1}, 0},
                "kernel dispatch failed: stride 2147483648 exceeds i32 range"}),
    [](const auto& info) { return std::string(info.param.name); });

// The copy covers 16 consecutive elements per invocation, stepping along rows; it is held bit
// for bit to the kernel it replaced (one invocation per element, kept under
// tests/previous_kernels) over row lengths around 4, 16, 32 and 64, offsets that break any 16-byte
// alignment, transposed, reversed, broadcast and strided layouts, and a count past one grid row.
struct PreviousStridedKernel {};

std::vector<float> random_bits(std::size_t n) {
    // Seeding with the length makes the values repeatable for each buffer size. The raw 32-bit
    // patterns can include NaNs, infinities and subnormals, so results have to be compared as
    // bits: a NaN is not equal to itself as a float.
    std::mt19937 gen(static_cast<unsigned>(n));
    std::vector<float> values(n);
    for (float& v : values) v = std::bit_cast<float>(static_cast<std::uint32_t>(gen()));
    return values;
}

void previous_copy(const WebGpuBuffer<float>& in_buf, const Layout<2>& in_layout,
                   const WebGpuBuffer<float>& out_buf, const Layout<2>& out_layout) {
    const WebGpuDevice& device = test_device();
    // The local tag type gives this kernel a cache key of its own. If it shared one with the
    // current copy, a lookup could return the wrong pipeline and the test would compare a kernel
    // with itself.
    auto kernel = pipeline::cached_pipeline(
        device, pipeline::key_of<PreviousStridedKernel>(256), "tarvex-strided-unary", [] {
            return pipeline::fill_template(
                previous_strided_unary_wgsl,
                {{"meta", strided::meta_wgsl()},
                 {"element", "f32"},
                 {"workgroup_size", "256"},
                 {"index", previous_strided_index_wgsl},
                 {"expression", WgslExpression<tarvex_core::ops::IdentityOp>::text}});
        });
    ASSERT_TRUE(kernel) << text_of(kernel.error());
    // The uniform data carries the output's shape only, so the input strides must first be
    // expressed for that shape. An input row repeated over 3 output rows needs a row stride of 0
    // there.
    auto broadcast = in_layout.broadcast(out_layout.shape);
    ASSERT_TRUE(broadcast);
    // One invocation handles one element, so the count is the full output size. It must fit 32
    // bits; the largest case here, 4097 * 4097 = 16785409, does.
    const std::uint32_t count =
        static_cast<std::uint32_t>(out_layout.shape[0] * out_layout.shape[1]);
    strided::Meta meta;
    // The padded values are dereferenced unchecked, which relies on the callers' extents and
    // strides fitting 32 bits. Only one input is bound, so the second offset is 0, and the last
    // slot carries the element count.
    meta.shape = *strided::pad_shape(out_layout.shape);
    meta.a_strides = *strided::pad_strides(broadcast->strides);
    meta.out_strides = *strided::pad_strides(out_layout.strides);
    meta.offsets = {static_cast<std::uint32_t>(broadcast->offset), 0,
                    static_cast<std::uint32_t>(out_layout.offset), count};
    auto launched =
        strided::encode_strided(device, *kernel, meta, {&in_buf.buffer, &out_buf.buffer}, count,
                                256, "tarvex-strided-unary");
    ASSERT_TRUE(launched) << text_of(launched.error());
}

// Input layouts over a buffer of `len` elements for an output of rows x columns, and output
// layouts, each named.
struct NamedLayout {
    std::string name;
    // The number of elements to allocate, chosen to cover the layout together with its offset.
    std::size_t len;
    Layout<2> layout;
};

std::vector<NamedLayout> input_layouts(std::size_t rows, std::size_t cols) {
    const auto r = static_cast<std::int64_t>(rows);
    const auto c = static_cast<std::int64_t>(cols);
    std::vector<NamedLayout> layouts;
    // Offsets of 0 to 3 floats are 0, 4, 8 and 12 bytes, so the data starts at each possible float
    // position within a 16-byte block.
    for (std::size_t offset = 0; offset < 4; ++offset) {
        layouts.push_back({base::cat("contiguous+", offset),
                           rows * cols + offset,
                           {{rows, cols}, {c, 1}, offset}});
    }
    layouts.push_back({"transposed+1", rows * cols + 1, {{rows, cols}, {1, r}, 1}});
    layouts.push_back({"rows_reversed", rows * cols, {{rows, cols}, {-c, 1}, (rows - 1) * cols}});
    // Column 0 sits at cols + 1 and the last column at 2. For 3 x 4 the first row reads 5 down to
    // 2 and the last 13 down to 10, which ends exactly at the length of 14.
    layouts.push_back({"columns_reversed+2", rows * cols + 2, {{rows, cols}, {c, -1}, cols + 1}});
    // The walk begins at the buffer's last element and ends at element 3. For 3 x 4 the rows are 7
    // apart: they start at 20, 13 and 6, and the last one finishes at 3.
    layouts.push_back({"both_reversed_padded",
                       rows * (cols + 3),
                       {{rows, cols}, {-(c + 3), -1}, rows * (cols + 3) - 1}});
    layouts.push_back({"row_broadcast+3", cols + 3, {{1, cols}, {c, 1}, 3}});
    layouts.push_back({"column_broadcast+1", rows + 1, {{rows, 1}, {1, 1}, 1}});
    // Both strides are 0, so each output element is a copy of element 1, and element 0 is there to
    // expose a lost offset. Such aliasing is allowed on the input side only.
    layouts.push_back({"both_broadcast", 2, {{rows, cols}, {0, 0}, 1}});
    return layouts;
}

std::vector<NamedLayout> output_layouts(std::size_t rows, std::size_t cols) {
    const auto r = static_cast<std::int64_t>(rows);
    const auto c = static_cast<std::int64_t>(cols);
    // No two indices share a position in these layouts, as the copy requires of its output. For 3
    // x 4 the strided one has rows starting at 3, 12 and 21 with every second element used. Its
    // last position is 27, hence a length of 28, and the odd row stride keeps changing the
    // alignment.
    return {{"contiguous", rows * cols, {{rows, cols}, {c, 1}, 0}},
            {"transposed+1", rows * cols + 1, {{rows, cols}, {1, r}, 1}},
            {"strided+3",
             3 + (rows - 1) * (2 * cols + 1) + 2 * (cols - 1) + 1,
             {{rows, cols}, {2 * c + 1, 2}, 3}},
            {"rows_reversed", rows * cols, {{rows, cols}, {-c, 1}, (rows - 1) * cols}}};
}

void expect_copy_matches_previous(const NamedLayout& in, const NamedLayout& out) {
    // Both kernels read this one buffer and write to separate zeroed ones, so a difference can
    // only come from the kernels.
    const WebGpuBuffer<float> in_buf = upload(random_bits(in.len));
    auto previous = test_device().alloc_zeroed_with_hint<float>(out.len, PlacementHint::none());
    auto current = test_device().alloc_zeroed_with_hint<float>(out.len, PlacementHint::none());
    ASSERT_TRUE(previous && current);
    previous_copy(in_buf, in.layout, *previous, out.layout);
    auto copied = strided::unary_elementwise_strided_into(test_device(), {in_buf, in.layout},
                                                          {*current, out.layout}, 256);
    ASSERT_TRUE(copied) << text_of(copied.error());
    const std::vector<float> expected = download(*previous);
    const std::vector<float> got = download(*current);
    // The loop runs over the whole buffer, so elements between strided outputs must have stayed
    // untouched by both kernels.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(expected[i]))
            << in.name << " into " << out.name << " [" << out.layout.shape[0] << ", "
            << out.layout.shape[1] << "], element " << i;
    }
}

TEST(StridedCopySameBitsAsPrevious, EveryLayoutAtAwkwardShapes) {
    for (const std::size_t rows : {1, 3, 17}) {
        for (const std::size_t cols : {1, 2, 3, 4, 5, 7, 15, 16, 17, 31, 33, 63, 64, 65}) {
            for (const NamedLayout& in : input_layouts(rows, cols)) {
                for (const NamedLayout& out : output_layouts(rows, cols)) {
                    expect_copy_matches_previous(in, out);
                    // A fatal failure inside the helper returns only from the helper. Without this
                    // check the loops would go on through the rest of the 42 shapes with 44 layout
                    // pairs each.
                    if (HasFatalFailure()) return;
                }
            }
        }
    }
}

// 4097 x 4097 elements: more than 65535 workgroups of one-element invocations.
TEST(StridedCopySameBitsAsPrevious, PastOneGridRow) {
    // 16785409 elements at 256 per workgroup make 65569 workgroups for the previous kernel. A row
    // is also 256 * 16 + 1 elements long, which is no whole number of 16-element steps.
    const std::size_t n = 4097;
    expect_copy_matches_previous(
        {"contiguous+1", n * n + 1, {{n, n}, {static_cast<std::int64_t>(n), 1}, 1}},
        {"contiguous", n * n, {{n, n}, {static_cast<std::int64_t>(n), 1}, 0}});
    // Here neighbours along an output row lie 4097 elements apart in the input, so the large count
    // is also tested without contiguous reads.
    expect_copy_matches_previous(
        {"transposed", n * n, {{n, n}, {1, static_cast<std::int64_t>(n)}, 0}},
        {"contiguous", n * n, {{n, n}, {static_cast<std::int64_t>(n), 1}, 0}});
}

TEST(StridedCopyEmpty, ZeroExtentOutputSucceedsWithoutWork) {
    WebGpuBuffer<float> in_buf = upload(std::vector<float>(3, 1.0F));
    auto out_buf = test_device().alloc_zeroed_with_hint<float>(0, PlacementHint::none());
    ASSERT_TRUE(out_buf);
    // The output has three rows of no columns, and its row stride of 0 is accepted because there
    // is no element to alias. The input's single column broadcasts to extent 0.
    EXPECT_TRUE(strided::unary_elementwise_strided_into(
        test_device(), {in_buf, Layout<2>{{3, 1}, {1, 1}, 0}},
        {*out_buf, Layout<2>{{3, 0}, {0, 1}, 0}}, 256));
}

TEST(StridedPadding, PadsInFrontAndNarrows) {
    const std::size_t row[] = {7};
    const std::size_t matrix[] = {2, 3};
    // Missing leading axes get extent 1 in a shape and stride 0 in the strides, so they add
    // nothing to an element's position and the given axes stay last.
    EXPECT_EQ(strided::pad_shape(row), (std::array<std::uint32_t, 4>{1, 1, 1, 7}));
    EXPECT_EQ(strided::pad_shape(matrix), (std::array<std::uint32_t, 4>{1, 1, 2, 3}));
    const std::int64_t strides[] = {-3, 1};
    EXPECT_EQ(strided::pad_strides(strides), (std::array<std::int32_t, 4>{0, 0, -3, 1}));
    // 2^32 is the first extent that does not fit, and a plain cast would make it 0.
    const std::size_t huge[] = {std::size_t{1} << 32};
    EXPECT_EQ(text_of(strided::pad_shape(huge).error()),
              "kernel dispatch failed: dimension 4294967296 exceeds u32 range");
    // With both strides out of range, the text names the first one, so the axes are checked from
    // front to back.
    const std::int64_t both_bad[] = {std::int64_t{-1} << 40, std::int64_t{1} << 40};
    EXPECT_EQ(text_of(strided::pad_strides(both_bad).error()),
              "kernel dispatch failed: stride -1099511627776 exceeds i32 range");
}

}  // namespace
}  // namespace tarvex_webgpu
