// The axis scan against a host model of the kernel's chunked order (bit for bit: WGSL's f32
// addition is correctly rounded), checked itself against double-precision running sums; exact
// running sums at the chunks' edges; and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "shared_device.hpp"
#include "tarvex_webgpu/application/scan/scan.hpp"

namespace tarvex_webgpu {
namespace {

using omnar::Layout;
using tarvex_core::ops::CumSumOp;
using namespace testing;

// One line in walking order: chunk scans, exclusive chunk prefixes, prefix + local.
std::vector<float> chunked_scan(const std::vector<float>& line, std::size_t width) {
    const std::size_t len = line.size();
    const std::size_t chunk = (len + width - 1) / width;
    std::vector<float> out(len);
    std::vector<float> totals(width, 0.0F);
    for (std::size_t lane = 0; lane < width; ++lane) {
        float acc = 0.0F;
        for (std::size_t s = std::min(lane * chunk, len); s < std::min(lane * chunk + chunk, len);
             ++s) {
            acc = acc + line[s];
            out[s] = acc;
        }
        totals[lane] = acc;
    }
    float running = 0.0F;
    for (std::size_t lane = 0; lane < width; ++lane) {
        const float total = totals[lane];
        totals[lane] = running;
        running = running + total;
    }
    for (std::size_t lane = 0; lane < width; ++lane) {
        for (std::size_t s = std::min(lane * chunk, len); s < std::min(lane * chunk + chunk, len);
             ++s) {
            out[s] = totals[lane] + out[s];
        }
    }
    return out;
}

struct ScanCase {
    const char* name;
    std::size_t storage;
    Layout<2> layout;
    std::size_t axis;
    bool reverse;
    std::uint32_t width;
};

class AxisScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(AxisScan, MatchesChunkedModelAndRunningSums) {
    const ScanCase& c = GetParam();
    const std::vector<float> storage =
        testing::uniform_real(c.storage, static_cast<std::uint32_t>(c.storage), -10.0F, 10.0F);

    auto out = scan::scan_axis<CumSumOp>(test_device(), {upload(storage), c.layout}, c.axis,
                                         c.reverse, c.width);
    ASSERT_TRUE(out) << text_of(out.error());
    const std::size_t rows = c.layout.shape[0], cols = c.layout.shape[1];
    ASSERT_EQ(out->len, rows * cols);
    const std::vector<float> got = download(*out);

    const std::size_t lines = c.axis == 0 ? cols : rows;
    const std::size_t len = c.axis == 0 ? rows : cols;
    for (std::size_t k = 0; k < lines; ++k) {
        std::vector<std::size_t> at(len);  // C-contiguous position of walking step s
        std::vector<float> line(len);
        for (std::size_t s = 0; s < len; ++s) {
            const std::size_t idx = c.reverse ? len - 1 - s : s;
            const std::size_t r = c.axis == 0 ? idx : k, col = c.axis == 0 ? k : idx;
            at[s] = r * cols + col;
            line[s] = element_at(storage, c.layout, r, col);
        }
        const std::vector<float> model = chunked_scan(line, c.width);
        double running = 0.0, magnitude = 0.0;
        for (std::size_t s = 0; s < len; ++s) {
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[at[s]]),
                      std::bit_cast<std::uint32_t>(model[s]))
                << "line " << k << " step " << s << ": " << got[at[s]] << " vs " << model[s];
            running += line[s];
            magnitude += std::fabs(line[s]);
            ASSERT_NEAR(model[s], running, static_cast<double>(len + 2) * magnitude * 0x1p-24);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AxisScan,
    ::testing::Values(
        ScanCase{"m3x4_axis1", 12, {{3, 4}, {4, 1}, 0}, 1, false, 256},
        ScanCase{"m3x4_axis0", 12, {{3, 4}, {4, 1}, 0}, 0, false, 256},
        // A line of 1000 at width 256: chunks of 4 for lanes 0..249, lanes 250..255 empty.
        ScanCase{"line1000_axis1", 3000, {{3, 1000}, {1000, 1}, 0}, 1, false, 256},
        ScanCase{"line1000_axis0", 2000, {{1000, 2}, {2, 1}, 0}, 0, false, 256},
        // Shorter than the width: chunks of 1, each line walked by one invocation.
        ScanCase{"short_lines", 500, {{5, 100}, {100, 1}, 0}, 1, false, 256},
        ScanCase{"short_columns", 3 * 1000, {{3, 1000}, {1000, 1}, 0}, 0, true, 256},
        // Many lines longer than the width: one invocation walks each line's chunks in order.
        ScanCase{"many_long_rows", 1030 * 300, {{1030, 300}, {300, 1}, 0}, 1, false, 256},
        ScanCase{"many_long_columns_w16", 40 * 1100, {{40, 1100}, {1, 40}, 0}, 0, true, 16},
        ScanCase{"transposed_axis1", 1200, {{40, 30}, {1, 40}, 0}, 1, false, 256},
        ScanCase{"transposed_axis0", 1200, {{40, 30}, {1, 40}, 0}, 0, false, 256},
        ScanCase{"negative_strides", 1300, {{30, 40}, {-41, -1}, 29 * 41 + 39}, 0, false, 256},
        ScanCase{"reverse_axis1", 3000, {{3, 1000}, {1000, 1}, 0}, 1, true, 256},
        ScanCase{"reverse_axis0", 1200, {{40, 30}, {30, 1}, 0}, 0, true, 256},
        ScanCase{"width16_uneven", 999, {{3, 333}, {333, 1}, 0}, 1, false, 16},
        // More lines than one grid dimension holds.
        ScanCase{"many_lines", 140000, {{70000, 2}, {2, 1}, 0}, 1, false, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines at the edges of the chunks: 256k + 1 elements leave one lane a chunk of one and the lanes
// after it none, 256k - 1 shorten the last chunk, 256k fill every lane; 1024 lines move to one
// invocation per line. The values are multiples of 1/64 below 2 in magnitude, so every running
// sum is exact in float32 whatever the chunks: each output is checked bit for bit against the
// running sum (NumPy's cumsum).
struct ScanEdge {
    const char* name;
    std::size_t rows, cols, axis;
    bool reverse;
};

class AxisScanEdges : public ::testing::TestWithParam<ScanEdge> {};

TEST_P(AxisScanEdges, ExactRunningSums) {
    const ScanEdge& c = GetParam();
    std::vector<float> storage(c.rows * c.cols);
    for (std::size_t i = 0; i < storage.size(); ++i)
        storage[i] = (i % 3 == 0 ? -1.0F : 1.0F) * (1.0F + static_cast<float>(i * 37 % 64) / 64.0F);
    const Layout<2> layout = *Layout<2>::c_contiguous({c.rows, c.cols});
    auto out = scan::scan_axis<CumSumOp>(test_device(), {upload(storage), layout}, c.axis,
                                         c.reverse, 256);
    ASSERT_TRUE(out) << text_of(out.error());
    const std::vector<float> got = download(*out);
    ASSERT_EQ(got.size(), storage.size());
    const std::size_t lines = c.axis == 0 ? c.cols : c.rows;
    const std::size_t len = c.axis == 0 ? c.rows : c.cols;
    for (std::size_t k = 0; k < lines; ++k) {
        double running = 0.0;
        for (std::size_t s = 0; s < len; ++s) {
            const std::size_t idx = c.reverse ? len - 1 - s : s;
            const std::size_t at = c.axis == 0 ? idx * c.cols + k : k * c.cols + idx;
            running += storage[at];
            ASSERT_EQ(got[at], static_cast<float>(running)) << "line " << k << " step " << s;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, AxisScanEdges,
    ::testing::Values(ScanEdge{"rows_of_257", 2, 257, 1, false},
                      ScanEdge{"rows_of_511", 2, 511, 1, false},
                      ScanEdge{"rows_of_512", 2, 512, 1, false},
                      ScanEdge{"rows_of_513_reversed", 2, 513, 1, true},
                      ScanEdge{"columns_of_257", 257, 3, 0, false},
                      ScanEdge{"columns_of_511_reversed", 511, 2, 0, true},
                      ScanEdge{"rows_of_255", 3, 255, 1, false},
                      ScanEdge{"many_rows_of_257", 1024, 257, 1, false},
                      ScanEdge{"many_columns_of_511", 511, 1025, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AxisScanEmpty, ReturnsAnEmptyBufferWithoutAnyCheck) {
    const WebGpuBuffer<float> none = upload(std::vector<float>{});
    const Layout<2> layouts[] = {{{0, 5}, {5, 1}, 0}, {{4, 0}, {0, 1}, 0}};
    for (const Layout<2>& layout : layouts) {
        auto out = scan::scan_axis<CumSumOp>(test_device(), {none, layout}, 5, false, 3);
        ASSERT_TRUE(out) << text_of(out.error());
        EXPECT_EQ(out->len, 0U);
        EXPECT_EQ(out->byte_size(), 0U);
    }
}

TEST(AxisScanRefusal, ExactTexts) {
    const WebGpuBuffer<float> input = upload(std::vector<float>(12, 1.0F));
    struct Case {
        Layout<2> layout;
        std::size_t axis;
        std::uint32_t width;
        const char* text;
    };
    const Case cases[] = {
        {{{3, 4}, {4, 1}, 0}, 0, 3, "scan block width 3 must be a power of two"},
        {{{3, 4}, {4, 1}, 0}, 2, 256, "scan axis 2 is out of bounds for rank-2 scan"},
        {{{3, 4}, {4, 1}, 1},
         0,
         256,
         "layout rejected: Storage error: storage length 12 does not cover layout "
         "physical offsets 1..=12"},
        {{{3, 4}, {-4, 1}, 0},
         1,
         256,
         "layout rejected: Storage error: layout accesses negative physical offset -8"},
        {{{3, 4}, {std::int64_t{1} << 31, 1}, 0},
         1,
         256,
         "layout rejected: Storage error: storage length 12 does not cover layout physical offsets "
         "0..=4294967299"},
    };
    for (const Case& c : cases) {
        auto out =
            scan::scan_axis<CumSumOp>(test_device(), {input, c.layout}, c.axis, false, c.width);
        ASSERT_FALSE(out) << c.text;
        EXPECT_EQ(text_of(out.error()), std::string("kernel dispatch failed: ") + c.text);
    }
}

}  // namespace
}  // namespace tarvex_webgpu
