// The axis scan against the kernel that gave every line a workgroup, kept as it was under
// previous_kernels/: the same inputs through both must give the same bits on every line length
// from 1 to 300, along both axes and in both directions, through strided, negative-stride and
// offset layouts, with zeros of both signs, infinities, NaNs and subnormals, on grids cut to a
// few workgroups a side, and on 2^25 elements.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "shared_device.hpp"
#include "tarvex_core/planning_axis.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/scan/scan.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_previous_kernels.hpp"

namespace tarvex_webgpu::scan_replay {
namespace {

using omnar::Layout;
using tarvex_core::AxisScanLayout;
using tarvex_core::AxisScanMeta;
using tarvex_core::ops::CumSumOp;
using namespace testing;

template <class T>
T take(Result<T> result, const char* what) {
    if (!result) base::fatal(what, text_of(result.error()));
    return std::move(*result);
}

struct PreviousAxisScan {};

// The plan of a scan, as both kernels read it.
tarvex_core::AxisScanPlan plan_of(const Layout<2>& input, std::size_t input_len, std::size_t axis,
                                  bool reverse) {
    const Layout<2> output = row_major(input.shape[0], input.shape[1]);
    auto plan = take(tarvex_core::scan::plan_axis_scan(input, input_len, output,
                                                       output.size().value(), axis, reverse, 256,
                                                       false),
                     "plan");
    if (!plan) base::fatal("plan", "empty scan");
    return *plan;
}

// The previous kernel over `meta`'s lines, one workgroup each, into `output`.
void previous_scan_into(const WebGpuDevice& device, const WebGpuBuffer<float>& input,
                        const AxisScanMeta& meta, const WebGpuBuffer<float>& output) {
    const auto kernel = take(
        pipeline::cached_pipeline(device, pipeline::key_of<PreviousAxisScan>(256),
                                  "tarvex-previous-axis-scan",
                                  [] {
                                      return pipeline::fill_template(
                                          previous_axis_scan_wgsl,
                                          {{"element", "f32"},
                                           {"width", "256"},
                                           {"identity", WgslScan<CumSumOp>::identity},
                                           {"combine", WgslScan<CumSumOp>::combine}});
                                  }),
        "previous pipeline");
    const auto grid = take(pipeline::launch_grid(device, meta.offsets.line_count, 1), "grid");
    auto guard = take(pool::uniform_record(device, meta), "uniform");
    const WGPUBindGroupEntry entries[] = {pipeline::first_bytes(0, guard.buffer(), sizeof(meta)),
                                         pipeline::whole(1, input.buffer),
                                         pipeline::whole(2, output.buffer)};
    if (auto done = pipeline::submit_compute_pass(device, kernel, "tarvex-previous-axis-scan",
                                                  entries, grid);
        !done)
        base::fatal("previous scan", text_of(done.error()));
}

std::vector<float> previous_scan(const std::vector<float>& storage, const Layout<2>& layout,
                                 std::size_t axis, bool reverse) {
    const auto plan = plan_of(layout, storage.size(), axis, reverse);
    const auto output = take(test_device().alloc_zeroed_with_hint<float>(
                                 layout.shape[0] * layout.shape[1], PlacementHint::none()),
                             "alloc");
    previous_scan_into(test_device(), upload(storage), plan.meta, output);
    return download(output);
}

std::vector<float> current_scan(const std::vector<float>& storage, const Layout<2>& layout,
                                std::size_t axis, bool reverse,
                                const WebGpuDevice& device = test_device()) {
    auto out = take(scan::scan_axis<CumSumOp>(device, {upload(storage, device), layout}, axis,
                                              reverse, 256),
                    "scan");
    return download(out, device);
}

// Sums may return either operand's NaN (the compiler may swap the operands of an addition), so
// every NaN compares as one value; every other value keeps its bits, zeros' signs included.
std::vector<std::uint32_t> sum_bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> bits(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        bits[i] = std::isnan(values[i]) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(values[i]);
    return bits;
}

// Random values with, every few positions, a zero of either sign, an infinity, a NaN with a
// payload, a subnormal or a value near the top of the range (whose sums overflow).
std::vector<float> awkward_values(std::size_t n, unsigned seed) {
    std::vector<float> values = testing::uniform_real(n, seed, -100.0F, 100.0F);
    const float placed[] = {-0.0F,
                            0.0F,
                            kInf,
                            -kInf,
                            std::bit_cast<float>(0x7FC00123u),
                            std::bit_cast<float>(0x00000003u),
                            std::bit_cast<float>(0x80654321u),
                            3.0e38F,
                            -0.0F,
                            std::bit_cast<float>(0x00800000u)};
    for (std::size_t i = seed % 7; i < n; i += 7 + (i % 5))
        values[i] = placed[(i / 7) % std::size(placed)];
    return values;
}

// Layouts of one [rows, columns] view over host storage.
enum class View { dense, transposed, negative, padded };

struct StridedView {
    Layout<2> layout;
    std::size_t storage;
};

StridedView view_of(View view, std::size_t rows, std::size_t cols) {
    const auto r = static_cast<std::int64_t>(rows), c = static_cast<std::int64_t>(cols);
    switch (view) {
        case View::dense:
            return {{{rows, cols}, {c, 1}, 0}, rows * cols};
        case View::transposed:
            return {{{rows, cols}, {1, r}, 0}, rows * cols};
        case View::negative:  // every other column, both axes walked backwards
            return {{{rows, cols}, {-2 * c, -2}, static_cast<std::size_t>(2 * c * r - 2)},
                    rows * cols * 2};
        case View::padded:  // a column stride of 3 and a row stride past the row's end
            return {{{rows, cols}, {3 * c + 1, 3}, 5}, rows * (cols * 3 + 1) + 5};
    }
    return {};
}

struct LengthsCase {
    const char* name;
    View view;
    std::size_t axis;
    bool reverse;
};

class AxisScanAgainstPrevious : public ::testing::TestWithParam<LengthsCase> {};

// Every line length from 1 to 300: lines up to the 256 lanes take one invocation each; longer
// lines keep their workgroup when few and move to one invocation each when many.
TEST_P(AxisScanAgainstPrevious, EveryLineLengthKeepsItsBits) {
    const LengthsCase& c = GetParam();
    for (std::size_t len = 1; len <= 300; ++len) {
        for (std::size_t lines : {std::size_t{67}, std::size_t{1030}}) {
            if (lines == 1030 && len <= 256 && len % 64 != 1) continue;
            const std::size_t rows = c.axis == 0 ? len : lines, cols = c.axis == 0 ? lines : len;
            const StridedView v = view_of(c.view, rows, cols);
            const std::vector<float> storage =
                awkward_values(v.storage, static_cast<unsigned>(len * 3 + lines));
            SCOPED_TRACE("line length " + std::to_string(len) + ", lines " + std::to_string(lines));
            ASSERT_EQ(sum_bits(current_scan(storage, v.layout, c.axis, c.reverse)),
                      sum_bits(previous_scan(storage, v.layout, c.axis, c.reverse)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Views, AxisScanAgainstPrevious,
    ::testing::Values(LengthsCase{"dense_axis1", View::dense, 1, false},
                      LengthsCase{"dense_axis0", View::dense, 0, false},
                      LengthsCase{"transposed_axis1_reverse", View::transposed, 1, true},
                      LengthsCase{"transposed_axis0_reverse", View::transposed, 0, true},
                      LengthsCase{"negative_axis1", View::negative, 1, false},
                      LengthsCase{"negative_axis0_reverse", View::negative, 0, true},
                      LengthsCase{"padded_axis1_reverse", View::padded, 1, true},
                      LengthsCase{"padded_axis0", View::padded, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AxisScanAgainstPrevious, ShortAndLongLinesTakeTheirLayouts) {
    const auto layout_of = [](std::size_t rows, std::size_t cols, std::size_t axis) {
        return plan_of(row_major(rows, cols), rows * cols, axis, false).layout;
    };
    EXPECT_EQ(layout_of(1, 256, 1), AxisScanLayout::invocation_per_line);
    EXPECT_EQ(layout_of(257, 1, 0), AxisScanLayout::workgroup_per_line);
    EXPECT_EQ(layout_of(1030, 257, 1), AxisScanLayout::invocation_per_line);
}

// The identity steps count: each element enters as identity + x, so zeros come out positive.
TEST(AxisScanAgainstPrevious, NegativeZerosScanToPositiveZeros) {
    const std::vector<float> zeros(2 * 300, -0.0F);
    for (std::size_t len : {std::size_t{2}, std::size_t{300}}) {
        for (std::size_t axis : {0U, 1U}) {
            const Layout<2> layout =
                axis == 1 ? row_major(600 / len, len) : row_major(len, 600 / len);
            const std::vector<float> got = current_scan(zeros, layout, axis, false);
            EXPECT_EQ(sum_bits(got), std::vector<std::uint32_t>(600, 0u));
            EXPECT_EQ(sum_bits(got), sum_bits(previous_scan(zeros, layout, axis, false)));
        }
    }
}

// More workgroups than a side of the grid holds: lines past the first grid row land where they
// belong and the grid's spare invocations write nothing.
TEST(AxisScanAgainstPrevious, GridsCutToThreeWorkgroupsASide) {
    for (std::size_t len : {std::size_t{1}, std::size_t{5}, std::size_t{256}}) {
        for (std::size_t axis : {0U, 1U}) {
            const std::size_t rows = axis == 0 ? len : 500, cols = axis == 0 ? 500 : len;
            const std::vector<float> storage =
                awkward_values(rows * cols, static_cast<unsigned>(len));
            SCOPED_TRACE("line length " + std::to_string(len) + ", axis " + std::to_string(axis));
            EXPECT_EQ(sum_bits(current_scan(storage, row_major(rows, cols), axis, true,
                                            cut_grid_device())),
                      sum_bits(previous_scan(storage, row_major(rows, cols), axis, true)));
        }
    }
}

// 2^24 rows of two along axis 1, past 65535 workgroups a side: the previous kernel (a second a
// million lines) replays the first and the last 2^16 rows, and every row is checked against the
// sums it makes of a line of two: 0 + a, then (0 + a) + b.
TEST(AxisScanAgainstPrevious, TwoToTheTwentyFiveElements) {
    constexpr std::size_t rows = std::size_t{1} << 24, window = std::size_t{1} << 16;
    const std::vector<float> storage = testing::uniform_real(2 * rows, 25, -1.0F, 1.0F);
    const Layout<2> layout = row_major(rows, 2);
    const WebGpuBuffer<float> input = upload(storage);
    const std::vector<float> got =
        download(take(scan::scan_axis<CumSumOp>(test_device(), {input, layout}, 1, false, 256),
                      "scan"));
    for (std::size_t r = 0; r < rows; ++r) {
        const float first = 0.0F + storage[2 * r];
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[2 * r]), std::bit_cast<std::uint32_t>(first));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[2 * r + 1]),
                  std::bit_cast<std::uint32_t>(first + storage[2 * r + 1]))
            << "row " << r;
    }
    const auto plan = plan_of(layout, storage.size(), 1, false);
    for (std::size_t first_row : {std::size_t{0}, rows - window}) {
        AxisScanMeta meta = plan.meta;
        meta.offsets.input_offset = static_cast<std::uint32_t>(2 * first_row);
        meta.offsets.output_offset = static_cast<std::uint32_t>(2 * first_row);
        meta.offsets.line_count = window;
        const auto output = take(
            test_device().alloc_zeroed_with_hint<float>(2 * rows, PlacementHint::none()), "alloc");
        previous_scan_into(test_device(), input, meta, output);
        const std::vector<float> previous = download(output);
        const auto at = static_cast<std::ptrdiff_t>(2 * first_row);
        const auto end = at + static_cast<std::ptrdiff_t>(2 * window);
        EXPECT_EQ(sum_bits({got.begin() + at, got.begin() + end}),
                  sum_bits({previous.begin() + at, previous.begin() + end}))
            << "rows from " << first_row;
    }
}

}  // namespace
}  // namespace tarvex_webgpu::scan_replay
