// Axis reductions and the axis mean against a host reference that walks the same strided layout
// (sums and means in double, within the float32 rounding bound of the kernels' combination
// order; minima and maxima exact), sign-definite lines at every band, tile and block edge
// (exact), long lines against float64, and their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "base/expected.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/reduction/axis.hpp"

namespace tarvex_webgpu {
namespace {

namespace ops = tarvex_core::ops;
using omnar::Layout;
using namespace testing;

enum class OpKind { Sum, Min, Max, Mean };

struct AxisOp {
    const char* name;
    OpKind kind;
};

// Runs the operation and returns the C-contiguous result.
Result<std::vector<float>> run(OpKind kind, const WebGpuBuffer<float>& input,
                               const Layout<2>& layout, std::size_t axis, std::uint32_t width) {
    Result<WebGpuBuffer<float>> out = std::unexpected(TarvexError::dispatch("unset"));
    switch (kind) {
        case OpKind::Sum:
            out = reduction::reduce_axis<ops::SumOp>(test_device(), {input, layout}, axis, width);
            break;
        case OpKind::Min:
            out = reduction::reduce_axis<ops::MinOp>(test_device(), {input, layout}, axis, width);
            break;
        case OpKind::Max:
            out = reduction::reduce_axis<ops::MaxOp>(test_device(), {input, layout}, axis, width);
            break;
        case OpKind::Mean: {
            omnar::Shape<2> shape = layout.shape;
            shape[axis] = 1;
            const Layout<2> out_layout = *Layout<2>::c_contiguous(shape);
            out = test_device().alloc_zeroed_with_hint<float>(shape[0] * shape[1],
                                                              PlacementHint::none());
            if (!out) return std::unexpected(out.error());
            TRY(reduction::mean_axis_into(test_device(), {input, layout}, axis, {*out, out_layout},
                                          width));
            break;
        }
    }
    if (!out) return std::unexpected(out.error());
    return download(*out);
}

struct Expected {
    double value;
    double tolerance;
};

// The reference of one line, and the rounding bound of a float32 tree sum over it.
Expected reference(OpKind kind, const std::vector<float>& line) {
    switch (kind) {
        case OpKind::Min:
            return {line.empty() ? kInf : *std::min_element(line.begin(), line.end()), 0.0};
        case OpKind::Max:
            return {line.empty() ? -kInf : *std::max_element(line.begin(), line.end()), 0.0};
        case OpKind::Sum:
        case OpKind::Mean: {
            double sum = 0.0, magnitude = 0.0;
            for (float v : line) {
                sum += v;
                magnitude += std::fabs(v);
            }
            const double depth =
                std::log2(static_cast<double>(std::max<std::size_t>(line.size(), 2))) + 2.0;
            const double bound = depth * magnitude * 0x1p-24;
            if (kind == OpKind::Sum) return {sum, bound};
            const double n = static_cast<double>(line.size());
            return {sum / n, bound / n + std::fabs(sum / n) * 0x1p-23};
        }
    }
    return {0.0, 0.0};
}

struct AxisLayout {
    const char* name;
    std::size_t storage;
    Layout<2> layout;
    std::size_t axis;
    std::uint32_t width;
};

class AxisReduction : public ::testing::TestWithParam<std::tuple<AxisOp, AxisLayout>> {};

TEST_P(AxisReduction, MatchesHostReference) {
    const auto& [op, c] = GetParam();
    const std::vector<float> storage =
        testing::uniform_real(c.storage, static_cast<std::uint32_t>(c.storage), -10.0F, 10.0F);

    auto got = run(op.kind, upload(storage), c.layout, c.axis, c.width);
    ASSERT_TRUE(got) << text_of(got.error());
    const std::size_t rows = c.layout.shape[0], cols = c.layout.shape[1];
    const std::size_t lines = c.axis == 0 ? cols : rows;
    const std::size_t length = c.axis == 0 ? rows : cols;
    ASSERT_EQ(got->size(), lines);
    for (std::size_t k = 0; k < lines; ++k) {
        std::vector<float> line(length);
        for (std::size_t j = 0; j < length; ++j) {
            line[j] = c.axis == 0 ? element_at(storage, c.layout, j, k)
                                  : element_at(storage, c.layout, k, j);
        }
        const Expected want = reference(op.kind, line);
        if (want.tolerance == 0.0) {
            ASSERT_EQ((*got)[k], static_cast<float>(want.value)) << "line " << k;
        } else {
            ASSERT_NEAR((*got)[k], want.value, want.tolerance) << "line " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AxisReduction,
    ::testing::Combine(
        ::testing::Values(AxisOp{"sum", OpKind::Sum}, AxisOp{"min", OpKind::Min},
                          AxisOp{"max", OpKind::Max}, AxisOp{"mean", OpKind::Mean}),
        ::testing::Values(
            // Axis 0 at width 256: three bands of 32 x 8; columns 70..95 of the last read nothing.
            AxisLayout{"c_1000x70_axis0", 70000, {{1000, 70}, {70, 1}, 0}, 0, 256},
            // Axis 1: rows of 70 in 128 lanes over 16 invocations, 16 rows to a workgroup (63),
            // each lane folding at most one element.
            AxisLayout{"c_1000x70_axis1", 70000, {{1000, 70}, {70, 1}, 0}, 1, 256},
            AxisLayout{"transposed_axis0", 70000, {{1000, 70}, {1, 1000}, 0}, 0, 256},
            AxisLayout{"transposed_axis1", 70000, {{1000, 70}, {1, 1000}, 0}, 1, 256},
            AxisLayout{"rows_reversed_axis0", 1700, {{50, 33}, {-33, 1}, 49 * 33}, 0, 256},
            AxisLayout{"columns_reversed_axis1", 900, {{20, 40}, {42, -1}, 39 + 42}, 1, 256},
            AxisLayout{"long_rows_axis1", 3000, {{3, 1000}, {1000, 1}, 0}, 1, 256},
            // Width 16: a 16 x 1 tile, no row tree.
            AxisLayout{"width16_axis0", 6000, {{300, 20}, {20, 1}, 0}, 0, 16},
            // More workgroups than one grid dimension holds.
            AxisLayout{"many_rows_axis1", 210000, {{70000, 3}, {3, 1}, 0}, 1, 16},
            AxisLayout{"many_columns_axis0", 2200000, {{2, 1100000}, {1100000, 1}, 0}, 0, 16})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

class AxisReductionEmptyLine : public ::testing::TestWithParam<std::tuple<AxisOp, AxisLayout>> {};

// A reduced extent of 0: every output element holds the identity (+inf for the minimum, -inf for
// the maximum, as in IEEE 754).
TEST_P(AxisReductionEmptyLine, YieldsTheIdentity) {
    const auto& [op, c] = GetParam();
    auto got = run(op.kind, upload(std::vector<float>{}), c.layout, c.axis, c.width);
    ASSERT_TRUE(got) << text_of(got.error());
    const float identity = op.kind == OpKind::Sum ? 0.0F : op.kind == OpKind::Min ? kInf : -kInf;
    EXPECT_EQ(*got,
              std::vector<float>(c.axis == 0 ? c.layout.shape[1] : c.layout.shape[0], identity));
}

INSTANTIATE_TEST_SUITE_P(
    Identities, AxisReductionEmptyLine,
    ::testing::Combine(
        ::testing::Values(AxisOp{"sum", OpKind::Sum}, AxisOp{"min", OpKind::Min},
                          AxisOp{"max", OpKind::Max}),
        ::testing::Values(AxisLayout{"no_rows_axis0", 0, {{0, 5}, {5, 1}, 0}, 0, 256},
                          AxisLayout{"no_columns_axis1", 0, {{4, 0}, {0, 1}, 0}, 1, 256})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Special values along every line, by NumPy's rule: +-inf come through, a NaN anywhere in a line
// makes its minimum and maximum NaN. Line k follows pattern k % 8 over random finite values.
std::vector<float> special_line(std::size_t k, std::size_t length, unsigned seed) {
    std::vector<float> line = testing::uniform_real(length, seed, -10.0F, 10.0F);
    switch (k % 8) {
        case 0: std::fill(line.begin(), line.end(), kInf); break;
        case 1: std::fill(line.begin(), line.end(), -kInf); break;
        case 2: line.front() = kNaN; break;
        case 3: line.back() = kNaN; break;
        case 4:
            line.front() = kInf;
            line.back() = -kInf;
            line[length / 2] = kNaN;
            break;
        case 5:
            line.front() = -kInf;
            line.back() = kInf;
            break;
        case 6: std::fill(line.begin(), line.end(), kNaN); break;
        default: break;  // finite only
    }
    return line;
}

struct SpecialShape {
    const char* name;
    std::size_t lines;
    std::size_t length;  // longer than the 256 lanes, or a few elements
    std::size_t axis;
};

// `lines` laid out as the columns (axis 0) or the rows (axis 1) of a C-contiguous matrix.
std::vector<float> lines_along(std::size_t axis, const std::vector<std::vector<float>>& lines) {
    const std::size_t length = lines.front().size();
    std::vector<float> storage(lines.size() * length);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        for (std::size_t j = 0; j < length; ++j)
            storage[axis == 0 ? j * lines.size() + k : k * length + j] = lines[k][j];
    }
    return storage;
}

// Lines whose edges decide the result: partial bands and row groups along axis 0, rows of
// 256k +- 1 along axis 1, lines one past a block of the sums' pairwise blocks (64 steps of 256
// lanes along axis 1, of 8 row lanes along axis 0). The values are sign-definite multiples of
// 1/64 below 2 in magnitude, so a pad other than the identity wins the minimum of positive lines
// or the maximum of negative ones, and each line's sum is exact in any order: sums, minima and
// maxima are exact, and the mean is its exact sum divided by the length, which WGSL rounds
// within 2.5 ulp. Each line's last element, the smallest in magnitude, is the minimum of a
// positive line and the maximum of a negative one.
struct EdgeShape {
    const char* name;
    std::size_t rows, cols, axis;
};

class AxisReductionEdges : public ::testing::TestWithParam<std::tuple<AxisOp, float, EdgeShape>> {};

TEST_P(AxisReductionEdges, ExactOnSignDefiniteLines) {
    const auto& [op, sign, c] = GetParam();
    const std::size_t lines = c.axis == 0 ? c.cols : c.rows;
    const std::size_t length = c.axis == 0 ? c.rows : c.cols;
    std::vector<std::vector<float>> values(lines, std::vector<float>(length));
    for (std::size_t k = 0; k < lines; ++k) {
        for (std::size_t j = 0; j < length; ++j)
            values[k][j] = sign * (1.0F + static_cast<float>((k * 17 + j * 37) % 64) / 64.0F);
        values[k].back() = sign * 0.5F;
    }
    auto got = run(op.kind, upload(lines_along(c.axis, values)),
                   *Layout<2>::c_contiguous({c.rows, c.cols}), c.axis, 256);
    ASSERT_TRUE(got) << text_of(got.error());
    ASSERT_EQ(got->size(), lines);
    for (std::size_t k = 0; k < lines; ++k) {
        const std::vector<float>& line = values[k];
        double sum = 0.0;
        for (float v : line) sum += v;
        float want = static_cast<float>(sum);
        if (op.kind == OpKind::Min) want = *std::min_element(line.begin(), line.end());
        if (op.kind == OpKind::Max) want = *std::max_element(line.begin(), line.end());
        if (op.kind == OpKind::Mean) {
            const double mean = sum / static_cast<double>(length);
            ASSERT_NEAR((*got)[k], mean, 2.5 * 0x1p-23 * std::fabs(mean)) << "line " << k;
        } else {
            ASSERT_EQ((*got)[k], want) << "line " << k;
        }
    }
}

// The launch each shape takes is AxisLaunchLayout's: wide bands of 256 columns need 64 of them
// and at most 256 rows; rows of more than 256 elements take a workgroup each.
INSTANTIATE_TEST_SUITE_P(
    Shapes, AxisReductionEdges,
    ::testing::Combine(
        ::testing::Values(AxisOp{"sum", OpKind::Sum}, AxisOp{"min", OpKind::Min},
                          AxisOp{"max", OpKind::Max}, AxisOp{"mean", OpKind::Mean}),
        ::testing::Values(1.0F, -1.0F),
        ::testing::Values(
            // Wide bands with a last band of 100 columns: 3 rows (the partial row group alone),
            // 13 (one whole group of 8, then 5); 255 columns past 64 bands, in whole groups.
            EdgeShape{"wide_bands_3x16484_axis0", 3, 16484, 0},
            EdgeShape{"wide_bands_13x16484_axis0", 13, 16484, 0},
            EdgeShape{"wide_bands_8x16639_axis0", 8, 16639, 0},
            // Tiled bands of 32 columns, the last of one; 8 row lanes, the last group partial;
            // one row past a pairwise block of 64 row groups.
            EdgeShape{"tiled_257x33_axis0", 257, 33, 0},
            EdgeShape{"tiled_255x31_axis0", 255, 31, 0},
            EdgeShape{"tiled_513x3_axis0", 513, 3, 0},
            // A workgroup per row: 256k + 1, 256k - 1 and 256k elements.
            EdgeShape{"parallel_4x257_axis1", 4, 257, 1},
            EdgeShape{"parallel_3x511_axis1", 3, 511, 1},
            EdgeShape{"parallel_2x513_axis1", 2, 513, 1},
            EdgeShape{"parallel_2x768_axis1", 2, 768, 1},
            // One element past a pairwise block of 64 strides of 256 lanes.
            EdgeShape{"parallel_2x16385_axis1", 2, 16385, 1},
            // Several rows to a workgroup: 255 elements (256 lanes), 9 (16 lanes, 2 invocations).
            EdgeShape{"short_lines_5x255_axis1", 5, 255, 1},
            EdgeShape{"short_lines_33x9_axis1", 33, 9, 1})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) > 0 ? "_positive_" : "_negative_") +
               std::get<2>(info.param).name;
    });

class AxisReductionSpecialValues
    : public ::testing::TestWithParam<std::tuple<AxisOp, SpecialShape>> {};

TEST_P(AxisReductionSpecialValues, FollowIeeeAndNumpy) {
    const auto& [op, c] = GetParam();
    const std::size_t rows = c.axis == 0 ? c.length : c.lines,
                      cols = c.axis == 0 ? c.lines : c.length;
    std::vector<std::vector<float>> lines;
    for (std::size_t k = 0; k < c.lines; ++k)
        lines.push_back(special_line(k, c.length, static_cast<unsigned>(k)));
    const std::vector<float> storage = lines_along(c.axis, lines);
    auto got = run(op.kind, upload(storage), *Layout<2>::c_contiguous({rows, cols}), c.axis, 256);
    ASSERT_TRUE(got) << text_of(got.error());
    ASSERT_EQ(got->size(), c.lines);
    for (std::size_t k = 0; k < c.lines; ++k) {
        const std::vector<float>& line = lines[k];
        if (std::any_of(line.begin(), line.end(), [](float v) { return std::isnan(v); })) {
            EXPECT_TRUE(std::isnan((*got)[k])) << "line " << k << ": " << (*got)[k];
        } else {
            EXPECT_EQ((*got)[k], static_cast<float>(reference(op.kind, line).value))
                << "line " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, AxisReductionSpecialValues,
    ::testing::Combine(::testing::Values(AxisOp{"min", OpKind::Min}, AxisOp{"max", OpKind::Max}),
                       ::testing::Values(SpecialShape{"long_columns_axis0", 40, 1000, 0},
                                         SpecialShape{"short_columns_axis0", 40, 3, 0},
                                         SpecialShape{"long_rows_axis1", 16, 1000, 1},
                                         SpecialShape{"short_rows_axis1", 16, 3, 1})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Long lines: the sums fold each lane in blocks combined pairwise, so their error grows with the
// logarithm of the length. 2^24 copies of 0.1 (which drift 1.7 % when folded one after another)
// and random lines sum within 32 eps of float64 along either axis; infinities and NaNs anywhere
// in a line come through as float64 addition has them (inf - inf is NaN).
enum class Fill { Tenths, Random, Special };

struct LongLines {
    const char* name;
    std::size_t lines;
    std::size_t length;
    std::size_t axis;
    Fill fill;
};

std::vector<float> long_line(Fill fill, std::size_t k, std::size_t length) {
    if (fill == Fill::Tenths) return std::vector<float>(length, 0.1F);
    if (fill == Fill::Random)
        return testing::uniform_real(length, static_cast<unsigned>(k), 0.0F, 1.0F);
    return special_line(k, length, static_cast<unsigned>(k));
}

constexpr std::size_t kLong = std::size_t{1} << 24;
constexpr std::size_t kOddLong = (std::size_t{1} << 20) + 37;

class LongAxisSum : public ::testing::TestWithParam<std::tuple<AxisOp, LongLines>> {};

TEST_P(LongAxisSum, WithinLogarithmicBoundOfFloat64) {
    const auto& [op, c] = GetParam();
    const std::size_t rows = c.axis == 0 ? c.length : c.lines,
                      cols = c.axis == 0 ? c.lines : c.length;
    std::vector<std::vector<float>> lines;
    for (std::size_t k = 0; k < c.lines; ++k) lines.push_back(long_line(c.fill, k, c.length));
    const std::vector<float> storage = lines_along(c.axis, lines);
    auto got = run(op.kind, upload(storage), *Layout<2>::c_contiguous({rows, cols}), c.axis, 256);
    ASSERT_TRUE(got) << text_of(got.error());
    ASSERT_EQ(got->size(), c.lines);
    for (std::size_t k = 0; k < c.lines; ++k) {
        double sum = 0.0, magnitude = 0.0;
        for (float v : lines[k]) {
            sum += v;
            magnitude += std::fabs(v);
        }
        const double n = static_cast<double>(c.length);
        const double want = op.kind == OpKind::Mean ? sum / n : sum;
        if (!std::isfinite(want)) {
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan((*got)[k])) << "line " << k;
            } else {
                EXPECT_EQ((*got)[k], static_cast<float>(want)) << "line " << k;
            }
            continue;
        }
        const double bound = 32.0 * 0x1p-23 * (op.kind == OpKind::Mean ? magnitude / n : magnitude);
        EXPECT_NEAR((*got)[k], want, bound) << "line " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LongAxisSum,
    ::testing::Combine(
        ::testing::Values(AxisOp{"sum", OpKind::Sum}, AxisOp{"mean", OpKind::Mean}),
        ::testing::Values(LongLines{"tenths_axis0", 1, kLong, 0, Fill::Tenths},
                          LongLines{"tenths_axis1", 1, kLong, 1, Fill::Tenths},
                          LongLines{"random_axis0", 3, kOddLong, 0, Fill::Random},
                          LongLines{"random_axis1", 3, kOddLong, 1, Fill::Random},
                          LongLines{"special_axis0", 8, 70001, 0, Fill::Special},
                          LongLines{"special_axis1", 8, 70001, 1, Fill::Special})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST(AxisReductionEmptyOutput, NoColumnsAlongAxis0GivesNoElements) {
    auto out = reduction::reduce_axis<ops::MaxOp>(
        test_device(), {upload(std::vector<float>{}), {{3, 0}, {0, 1}, 0}}, 0, 256);
    ASSERT_TRUE(out) << text_of(out.error());
    EXPECT_EQ(out->len, 0U);
}

// The mean writes exactly the output layout's elements: strided outputs keep everything else.
TEST(MeanAxisInto, WritesOnlyTheOutputLayoutsElements) {
    struct Case {
        Layout<2> input;
        std::size_t axis;
        Layout<2> output;
        std::size_t output_len;
    };
    const Case cases[] = {
        {{{1000, 70}, {70, 1}, 0}, 0, {{1, 70}, {1000, 2}, 1}, 150},
        {{{40, 30}, {30, 1}, 0}, 1, {{40, 1}, {3, 7}, 2}, 125},
    };
    for (const Case& c : cases) {
        std::vector<float> storage(c.input.shape[0] * c.input.shape[1]);
        for (std::size_t i = 0; i < storage.size(); ++i) storage[i] = static_cast<float>(i % 13);
        const std::vector<float> sentinel(c.output_len, -1.0F);
        const WebGpuBuffer<float> output = upload(sentinel);
        ASSERT_TRUE(reduction::mean_axis_into(test_device(), {upload(storage), c.input}, c.axis,
                                              {output, c.output}, 256));
        std::vector<float> expected = sentinel;
        const std::size_t lines = c.axis == 0 ? c.input.shape[1] : c.input.shape[0];
        const std::size_t length = c.input.shape[c.axis];
        for (std::size_t k = 0; k < lines; ++k) {
            double sum = 0.0;
            for (std::size_t j = 0; j < length; ++j) {
                sum += c.axis == 0 ? element_at(storage, c.input, j, k)
                                   : element_at(storage, c.input, k, j);
            }
            const std::size_t at =
                c.axis == 0 ? c.output.offset + k * static_cast<std::size_t>(c.output.strides[1])
                            : c.output.offset + k * static_cast<std::size_t>(c.output.strides[0]);
            expected[at] = static_cast<float>(sum / static_cast<double>(length));
        }
        const std::vector<float> got = download(output);
        for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_NEAR(got[i], expected[i], 1e-5) << "element " << i;
    }
}

TEST(AxisReductionRefusal, ExactTexts) {
    const WebGpuBuffer<float> input = upload(std::vector<float>(12, 1.0F));
    const Layout<2> m34{{3, 4}, {4, 1}, 0};
    auto output = test_device().alloc_zeroed_with_hint<float>(4, PlacementHint::none());
    ASSERT_TRUE(output);
    const std::string prefix = "kernel dispatch failed: ";
    struct Case {
        const char* text;
        std::function<Result<void>()> run;
    };
    auto reduce = [&](std::size_t axis, std::uint32_t width,
                      Layout<2> layout = {{3, 4}, {4, 1}, 0}) {
        return [=, &input]() -> Result<void> {
            auto out = TRY(
                reduction::reduce_axis<ops::SumOp>(test_device(), {input, layout}, axis, width));
            return {};
        };
    };
    auto mean = [&](const WebGpuBuffer<float>& in, Layout<2> in_layout, std::size_t axis,
                    const WebGpuBuffer<float>& out, Layout<2> out_layout) {
        return [=, &in, &out]() {
            return reduction::mean_axis_into(test_device(), {in, in_layout}, axis,
                                             {out, out_layout}, 256);
        };
    };
    const Case cases[] = {
        {"axis 2 is out of bounds for rank-2 reduction", reduce(2, 256)},
        {"axis 2 is out of bounds for rank-2 reduction",
         mean(input, m34, 2, *output, {{1, 4}, {4, 1}, 0})},
        {"mean_axis is undefined for empty axis 0",
         mean(input, {{0, 3}, {3, 1}, 0}, 0, *output, {{1, 3}, {3, 1}, 0})},
        {"reduction block width 3 must be a power of two", reduce(0, 3)},
        {"axis reduction output shape mismatch: input [3, 4], axis 0, out [1, 3]",
         mean(input, m34, 0, *output, {{1, 3}, {3, 1}, 0})},
        {"axis reduction output buffer must not alias input buffer",
         mean(input, m34, 0, input, {{1, 4}, {4, 1}, 0})},
        {"axis reduction output layout must not contain zero-stride aliasing",
         mean(input, m34, 0, *output, {{1, 4}, {4, 0}, 0})},
        {"layout rejected: Storage error: storage length 12 does not cover layout physical offsets "
         "1..=12",
         reduce(1, 256, {{3, 4}, {4, 1}, 1})},
        {"layout rejected: Storage error: storage length 4 does not cover layout physical offsets "
         "0..=6",
         mean(input, m34, 0, *output, {{1, 4}, {4, 2}, 0})},
    };
    for (const Case& c : cases) {
        auto result = c.run();
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(text_of(result.error()), prefix + c.text);
    }
}

// Launch records travel in pooled uniform buffers that threads hand to one another: every
// thread's results must come from its own record.
TEST(AxisReductionConcurrency, ThreadsKeepTheirOwnLaunchRecords) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 12;
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            const WebGpuDevice device = test_device();
            for (int round = 0; round < kRounds; ++round) {
                // Integer-valued sums: exact in any order.
                const std::size_t rows = 3 + static_cast<std::size_t>(t),
                                  cols = 5 + static_cast<std::size_t>(round);
                const std::size_t axis = static_cast<std::size_t>(round % 2);
                std::vector<float> host(rows * cols);
                for (std::size_t i = 0; i < host.size(); ++i)
                    host[i] = static_cast<float>((i * 7 + t) % 11);
                auto input = device.upload_with_hint<float>(host, PlacementHint::none());
                if (!input) {
                    ++failures[t];
                    continue;
                }
                const Layout<2> layout{{rows, cols}, {static_cast<std::int64_t>(cols), 1}, 0};
                auto out = reduction::reduce_axis<ops::SumOp>(device, {*input, layout}, axis, 256);
                if (!out) {
                    ++failures[t];
                    continue;
                }
                std::vector<float> back(out->len);
                const std::size_t bytes = back.size() * 4;
                if (!device.stage_and_read<float>(out->buffer, bytes, bytes, back)) {
                    ++failures[t];
                    continue;
                }
                for (std::size_t k = 0; k < back.size(); ++k) {
                    float want = 0.0F;
                    for (std::size_t j = 0; j < (axis == 0 ? rows : cols); ++j) {
                        want += axis == 0 ? host[j * cols + k] : host[k * cols + j];
                    }
                    if (back[k] != want) {
                        ++failures[t];
                        break;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Which kernel a plan runs on and how many workgroups it takes: bands of tile_x columns along
// axis 0, of `width` columns for many short ones; along axis 1 rows of up to `width` elements in
// next_pow2(length) / 8 invocations (at least one), a workgroup per row beyond.
TEST(AxisLaunchLayout, FollowsLineLengthAndCount) {
    using enum reduction::AxisKernelLayout;
    struct Case {
        omnar::Shape<2> shape;
        std::size_t axis;
        std::uint32_t width;
        reduction::AxisKernelLayout kernel;
        std::uint32_t workgroups;
    };
    const Case cases[] = {
        {{1000, 70}, 0, 256, Tiled, 3},
        {{1024, 1024}, 0, 256, Tiled, 32},
        {{1, 1 << 20}, 0, 256, WideBands, 4096},
        {{256, 1 << 14}, 0, 256, WideBands, 64},
        {{257, 1 << 14}, 0, 256, Tiled, 512},
        {{8, (1 << 14) - 1}, 0, 256, Tiled, 512},
        {{1000, 70}, 1, 256, ShortLines, 63},
        {{1 << 20, 1}, 1, 256, ShortLines, 4096},
        {{1 << 15, 32}, 1, 256, ShortLines, 512},
        {{9, 3}, 1, 256, ShortLines, 1},
        {{5, 256}, 1, 256, ShortLines, 1},
        {{5, 257}, 1, 256, Parallel, 5},
        {{7, 0}, 1, 256, ShortLines, 1},
        {{70000, 3}, 1, 16, ShortLines, 4375},
        {{70000, 17}, 1, 16, Parallel, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.shape));
        omnar::Shape<2> out_shape = c.shape;
        out_shape[c.axis] = 1;
        const Layout<2> in = *Layout<2>::c_contiguous(c.shape);
        const Layout<2> out = *Layout<2>::c_contiguous(out_shape);
        auto plan = tarvex_core::reduction::plan_axis_reduction(
            in, c.shape[0] * c.shape[1], out, out_shape[0] * out_shape[1], c.axis, c.width, false);
        ASSERT_TRUE(plan && *plan);
        EXPECT_EQ(reduction::axis_kernel_layout((*plan)->meta, c.width), c.kernel);
        EXPECT_EQ(reduction::axis_launch_workgroups((*plan)->meta, c.width), c.workgroups);
    }
}

TEST(AxisTileShape, CoversTheWidth) {
    const std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> cases[] = {
        {256, 32, 8}, {16, 16, 1}, {64, 32, 2}, {1, 1, 1}};
    for (const auto& [width, x, y] : cases) {
        const reduction::TileShape tile = reduction::axis0_tile_shape(width);
        EXPECT_EQ(tile.x, x);
        EXPECT_EQ(tile.y, y);
    }
}

}  // namespace
}  // namespace tarvex_webgpu
