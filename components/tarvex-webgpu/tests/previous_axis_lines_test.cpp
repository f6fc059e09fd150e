// The axis-1 reductions against the kernel that gave every row a workgroup of its own, kept as it
// was under previous_kernels/ (its text built as its launcher built it): rows of every length from
// 1 to 300, which the current launcher packs several to a workgroup up to the width and hands to
// the same kernel beyond it, must give the same bits for the sum, minimum, maximum and mean, on
// strided, reversed, transposed and broadcast layouts, with signed zeros, infinities, NaNs and
// subnormals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "application/reduction/block_stack.hpp"
#include "application/reduction/register_tree.hpp"
#include "base/text.hpp"
#include "shared_device.hpp"
#include "tarvex_core/planning_axis.hpp"
#include "tarvex_webgpu/application/reduction/axis.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu_kernels.hpp"
#include "tarvex_webgpu_previous_kernels.hpp"

namespace tarvex_webgpu::axis_lines_replay {
namespace {

namespace ops = tarvex_core::ops;
using omnar::Layout;
using namespace testing;

template <class T>
T must(Result<T> result, const char* what) {
    if (!result) base::fatal(what, text_of(result.error()));
    return std::move(*result);
}

enum class RowOp { Sum, Min, Max, Mean };

struct RowOpText {
    std::string_view identity, combine, finish;
    bool pairwise_blocks;
};

RowOpText text_of_op(RowOp op) {
    switch (op) {
        case RowOp::Sum:
            return {WgslReduction<ops::SumOp>::identity, WgslReduction<ops::SumOp>::combine,
                    "total", true};
        case RowOp::Min:
            return {WgslReduction<ops::MinOp>::identity, WgslReduction<ops::MinOp>::combine,
                    "total", false};
        case RowOp::Max:
            return {WgslReduction<ops::MaxOp>::identity, WgslReduction<ops::MaxOp>::combine,
                    "total", false};
        case RowOp::Mean: break;
    }
    return {"0.0", "lhs + rhs", "total / {{element}}(axis_len)", true};
}

// The previous launcher's text of the row-workgroup kernel: `chains` lanes per invocation, the
// block stack for the sums and means.
std::string row_workgroup_text(std::uint32_t width, const RowOpText& op) {
    const std::uint32_t chains = std::min<std::uint32_t>(width, 8);
    const std::uint32_t holders = width / chains;
    const auto arguments = [&](std::uint32_t c) {
        return base::cat("base + t + ", c * holders, "u, axis_len, line_start, step");
    };
    const std::string unchecked = reduction::fold_chains(chains, "combine_element", arguments);
    std::string declare, whole_blocks, collapse = "    let invocation_total = lane_total;\n";
    if (op.pairwise_blocks) {
        const reduction::BlockStack stack{chains, reduction::block_stack_levels(width),
                                          op.identity};
        declare = stack.declare();
        whole_blocks = stack.whole_blocks("axis_len", "base", width, unchecked);
        collapse = stack.collapse();
    }
    return pipeline::fill_template(
        previous_axis_reduction_row_workgroups_wgsl,
        {{"declare_chains", reduction::declare_chains(chains, op.identity)},
         {"declare_stack", declare},
         {"whole_blocks", whole_blocks},
         {"fold_chains", unchecked},
         {"fold_tail", reduction::fold_chains(chains, "fold", arguments)},
         {"collapse_stack", collapse},
         {"lane_tree", reduction::chain_tree(chains)},
         {"block_tree", reduction::shared_tree(holders, "partials", "0u")},
         {"combine_function", reduction::combine_function("f32", op.combine)},
         {"meta", axis_meta_wgsl},
         {"finish", op.finish},
         {"element", "f32"},
         {"width", std::to_string(width)},
         {"holders", std::to_string(holders)}});
}

template <RowOp op>
struct RowWorkgroupKernel {};

template <RowOp op>
std::vector<float> previous_rows(const WebGpuBuffer<float>& input, const Layout<2>& layout,
                                 std::uint32_t width) {
    const auto kernel = must(
        pipeline::cached_pipeline(test_device(), pipeline::key_of<RowWorkgroupKernel<op>>(width),
                                  "tarvex-previous-row-workgroups",
                                  [&] { return row_workgroup_text(width, text_of_op(op)); }),
        "previous pipeline");
    auto output = must(reduction::alloc_axis_output(test_device(), layout, 1), "output");
    auto plan = must(tarvex_core::reduction::plan_axis_reduction(
                         layout, input.len, output.layout, output.buffer.len, 1, width, false),
                     "plan");
    if (!plan) return download(output.buffer);
    plan->workgroups = plan->meta.offsets.line_count;  // a workgroup per row
    if (auto sent = reduction::dispatch_axis_reduction(test_device(), kernel, input,
                                                       output.buffer, *plan);
        !sent) {
        base::fatal("previous dispatch", text_of(sent.error()));
    }
    return download(output.buffer);
}

template <RowOp op>
std::vector<float> current_rows(const WebGpuBuffer<float>& input, const Layout<2>& layout,
                                std::uint32_t width) {
    if constexpr (op == RowOp::Mean) {
        auto output = must(reduction::alloc_axis_output(test_device(), layout, 1), "output");
        if (auto done = reduction::mean_axis_into(test_device(), {input, layout}, 1,
                                                  {output.buffer, output.layout}, width);
            !done) {
            base::fatal("mean", text_of(done.error()));
        }
        return download(output.buffer);
    } else {
        using Op = std::conditional_t<op == RowOp::Sum, ops::SumOp,
                                      std::conditional_t<op == RowOp::Min, ops::MinOp, ops::MaxOp>>;
        return download(
            must(reduction::reduce_axis<Op>(test_device(), {input, layout}, 1, width), "reduce"));
    }
}

// Bits as the operation defines them: which NaN an addition of two NaNs returns is open (the
// compiler may swap its operands), so sums and means compare every NaN as one; the minimum and
// maximum pick their NaN explicitly and keep its bits.
std::vector<std::uint32_t> row_bits(RowOp op, const std::vector<float>& values) {
    std::vector<std::uint32_t> bits(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const bool any_nan = (op == RowOp::Sum || op == RowOp::Mean) && std::isnan(values[i]);
        bits[i] = any_nan ? 0x7FC00000u : std::bit_cast<std::uint32_t>(values[i]);
    }
    return bits;
}

template <RowOp op>
void expect_same_rows(const WebGpuBuffer<float>& input, const Layout<2>& layout,
                      std::uint32_t width) {
    const std::vector<float> previous = previous_rows<op>(input, layout, width);
    const std::vector<float> current = current_rows<op>(input, layout, width);
    ASSERT_EQ(current.size(), previous.size());
    const std::vector<std::uint32_t> want = row_bits(op, previous), got = row_bits(op, current);
    for (std::size_t k = 0; k < want.size(); ++k)
        ASSERT_EQ(got[k], want[k]) << "op " << static_cast<int>(op) << ", row " << k;
}

void expect_all_ops_same(const WebGpuBuffer<float>& input, const Layout<2>& layout,
                         std::uint32_t width) {
    expect_same_rows<RowOp::Sum>(input, layout, width);
    expect_same_rows<RowOp::Min>(input, layout, width);
    expect_same_rows<RowOp::Max>(input, layout, width);
    if (layout.shape[1] != 0) expect_same_rows<RowOp::Mean>(input, layout, width);
}

// Row k, from its random values, by pattern k % 9: finite values, zeros of both signs, NaNs of both
// signs and with payloads, infinities, subnormals and exact cancellations.
std::vector<float> awkward_row(std::size_t k, std::span<const float> random) {
    std::vector<float> row(random.begin(), random.end());
    const std::size_t length = row.size();
    const float subnormal = std::bit_cast<float>(0x00012345u);
    if (length == 0) return row;
    switch (k % 9) {
        case 0: std::fill(row.begin(), row.end(), -0.0F); break;
        case 1:
            for (std::size_t j = 0; j < length; ++j) row[j] = j % 2 == 0 ? -0.0F : 0.0F;
            break;
        case 2: row[length / 3] = std::bit_cast<float>(0x7FC00123u); break;
        case 3:
            row.back() = std::bit_cast<float>(0xFFC00001u);
            row.front() = kInf;
            break;
        case 4:
            row.front() = kInf;
            row.back() = -kInf;
            break;
        case 5:
            for (std::size_t j = 0; j < length; ++j)
                row[j] = (j % 3 == 0 ? -1.0F : 1.0F) * subnormal * static_cast<float>(j + 1);
            break;
        case 6:
            // x and -x in turn: the sum cancels to zero, a subnormal sits at the end.
            for (std::size_t j = 1; j < length; j += 2) row[j] = -row[j - 1];
            row.back() = -subnormal;
            break;
        case 7: std::fill(row.begin(), row.end(), -kInf); break;
        default: break;
    }
    return row;
}

// Storage for `layout` (rows of awkward_row), filler elsewhere, and its length.
std::vector<float> storage_for(const Layout<2>& layout) {
    std::int64_t last = static_cast<std::int64_t>(layout.offset);
    for (std::size_t axis = 0; axis < 2; ++axis) {
        if (layout.shape[axis] == 0) continue;
        const std::int64_t reach =
            layout.strides[axis] * static_cast<std::int64_t>(layout.shape[axis] - 1);
        last += std::max<std::int64_t>(reach, 0);
    }
    std::vector<float> storage(static_cast<std::size_t>(last) + 1, 12345.0F);
    const std::size_t length = layout.shape[1];
    const std::vector<float> random = uniform_real(
        layout.shape[0] * length, static_cast<std::uint32_t>(length * 7919 + layout.shape[0]),
        -100.0F, 100.0F);
    for (std::size_t r = 0; r < layout.shape[0]; ++r) {
        const std::vector<float> row =
            awkward_row(r, std::span(random).subspan(r * length, length));
        for (std::size_t c = 0; c < layout.shape[1]; ++c) {
            const std::int64_t at = static_cast<std::int64_t>(layout.offset) +
                                    static_cast<std::int64_t>(r) * layout.strides[0] +
                                    static_cast<std::int64_t>(c) * layout.strides[1];
            storage[static_cast<std::size_t>(at)] = row[c];
        }
    }
    return storage;
}

// Nine rows of `length` in one of four layouts: C-contiguous, strided with an offset, columns
// reversed, transposed with the rows reversed.
Layout<2> nine_rows(std::size_t length, std::size_t variant) {
    const std::int64_t n = static_cast<std::int64_t>(length);
    constexpr std::size_t rows = 9;
    switch (variant % 4) {
        case 1: return {{rows, length}, {2 * n + 3, 2}, 1};
        case 2: return {{rows, length}, {n, -1}, length - 1};
        case 3: return {{rows, length}, {-1, static_cast<std::int64_t>(rows)}, rows - 1};
        default: return {{rows, length}, {n, 1}, 0};
    }
}

TEST(AxisLinesAgainstPrevious, EveryLengthUpTo300) {
    for (std::size_t length = 1; length <= 300; ++length) {
        SCOPED_TRACE(length);
        const Layout<2> layout = nine_rows(length, length);
        const WebGpuBuffer<float> input = upload(storage_for(layout));
        expect_all_ops_same(input, layout, 256);
        if (HasFatalFailure()) return;
    }
}

struct RowsCase {
    const char* name;
    Layout<2> layout;
    std::uint32_t width;
};

class AxisLinesShapes : public ::testing::TestWithParam<RowsCase> {};

TEST_P(AxisLinesShapes, SameBitsAsPreviousRowWorkgroups) {
    const RowsCase& c = GetParam();
    const WebGpuBuffer<float> input = upload(storage_for(c.layout));
    expect_all_ops_same(input, c.layout, c.width);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AxisLinesShapes,
    ::testing::Values(
        RowsCase{"one", {{1, 1}, {1, 1}, 0}, 256},
        RowsCase{"no_columns", {{6, 0}, {0, 1}, 0}, 256},
        RowsCase{"no_rows", {{0, 7}, {7, 1}, 0}, 256},
        RowsCase{"c1000x70", {{1000, 70}, {70, 1}, 0}, 256},
        RowsCase{"rows_broadcast", {{1000, 70}, {0, 1}, 0}, 256},
        RowsCase{"columns_broadcast", {{1000, 70}, {1, 0}, 0}, 256},
        RowsCase{"c257x256", {{257, 256}, {256, 1}, 0}, 256},
        RowsCase{"c255x257_transposed", {{255, 257}, {1, 255}, 0}, 256},
        // 2^25 elements; 2^17 workgroups of 8 rows spread over a second grid dimension
        RowsCase{"c2p20x32", {{1 << 20, 32}, {32, 1}, 0}, 256},
        RowsCase{"c3x2p20", {{3, 1 << 20}, {1 << 20, 1}, 0}, 256},
        RowsCase{"width16_many_rows", {{70000, 3}, {3, 1}, 0}, 16},
        RowsCase{"width16_c40x16", {{40, 16}, {16, 1}, 0}, 16},
        RowsCase{"width16_c40x17_reversed", {{40, 17}, {-17, -1}, 40 * 17 - 1}, 16},
        RowsCase{"width2_c17x2", {{17, 2}, {2, 1}, 0}, 2},
        RowsCase{"width1_c5x1", {{5, 1}, {1, 1}, 0}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex_webgpu::axis_lines_replay
