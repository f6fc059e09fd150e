// Axis reductions and the axis mean: output allocation, planning, kernel choice and the launch.
#include <algorithm>
#include <bit>
#include <string>
#include <type_traits>

#include "application/reduction/block_stack.hpp"
#include "application/reduction/register_tree.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_webgpu/application/reduction/axis.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::reduction {

namespace {

// Kernel identities of the cache key.
template <class Op>
struct AxisTiledKernel {};
// The cache key is made from the tag type and the width alone. Neither label nor shader text takes
// part, so two kernels with different text must never share a tag.
template <class Op>
struct AxisParallelKernel {};
template <class Op>
struct AxisWideBandsKernel {};
template <class Op>
struct AxisShortLinesKernel {};
// Means divide at the end, so with a sum's tag the cache could hand back a kernel that leaves the
// total undivided.
struct MeanTiledKernel {};
struct MeanWideBandsKernel {};
struct MeanParallelKernel {};
struct MeanShortLinesKernel {};

constexpr std::string_view kLaunchLabel = "tarvex-axis-reduction";

// What a kernel writes from the combined line value `total` (and the line's length `axis_len`).
constexpr std::string_view kKeepTotal = "total";
// Carries a placeholder of its own, which works because "finish" is listed before "element" in
// both fill lists; the result is total / f32(axis_len). mean_axis_into rules out a length of 0.
constexpr std::string_view kDivideByLength = "total / {{element}}(axis_len)";

// A sum folds its lanes in blocks combined pairwise; a minimum or maximum is exact in any order
// and keeps the plain fold.
enum class LaneFold { Plain, PairwiseBlocks };

// The parts of a kernel that depend on the operation rather than the layout. `combine` is a WGSL
// expression over lhs and rhs, and `finish` is one over the names total and axis_len. The views
// own nothing, so their text must outlive the pipeline request.
struct AxisKernelText {
    std::string_view label;
    std::string_view identity;
    std::string_view combine;
    std::string_view finish;
    // Read by axis_kernel_text only; the short-lines kernel folds at most one element per lane and
    // has no use for it.
    LaneFold fold;
};

// The block-stack snippets of a lane fold whose steps advance `counter` by `step`; a plain fold
// only names its total.
struct BlockStackText {
    std::string declare;
    std::string whole_blocks;
    std::string collapse;
};

// `step` sets how many levels the stack gets, and `fold_chains` is the text of one unguarded step,
// reused inside the whole blocks. Both kinds of fold are spliced into the same template slots,
// which is why the plain one returns empty strings rather than needing a template of its own.
BlockStackText block_stack_text(LaneFold fold, std::uint32_t chains, std::string_view counter,
                                std::uint32_t step, std::string_view fold_chains,
                                std::string_view identity) {
    if (fold == LaneFold::Plain) return {"", "", "    let invocation_total = lane_total;\n"};
    const BlockStack stack{chains, block_stack_levels(step), identity};
    return {stack.declare(), stack.whole_blocks("axis_len", counter, step, fold_chains),
            stack.collapse()};
}

// The tiled kernel folds a column's tile_y row lanes in one invocation, its workgroup a band of
// tile_x columns (of `width` in wide bands: the same arithmetic per column); the parallel kernel
// spreads a line's width lanes over width / chains invocations of `chains` lanes each.
std::string axis_kernel_text(AxisKernelLayout layout, std::uint32_t width,
                             const AxisKernelText& text) {
    // Only the parallel layout reduces along axis 1 here; axis_kernel sends ShortLines to its own
    // builder before this is called.
    const std::size_t axis = layout == AxisKernelLayout::Parallel ? 1 : 0;
    const TileShape tile = axis0_tile_shape(width);
    // For a width of 256 the tile is 32 x 8: a tiled workgroup takes 32 columns, a wide band 256,
    // and either way an invocation keeps 8 chains, one per row of the step.
    const std::uint32_t band = layout == AxisKernelLayout::WideBands ? width : tile.x;
    const std::uint32_t chains = axis == 0 ? tile.y : chains_per_invocation(width);
    const std::uint32_t holders = width / chains;
    // Spells the arguments with which chain c loads its element. On axis 1, a width of 256 with 4
    // chains would give 64 holders, so invocation t would read lanes t, t + 64, t + 128 and t +
    // 192, and together the 64 invocations would cover each lane once.
    const auto arguments = [&](std::uint32_t c) {
        return axis == 0 ? base::cat("row + ", c, "u, out_col, axis_len")
                         : base::cat("base + t + ", c * holders, "u, axis_len, line_start, step");
    };
    // combine_element is used here without a bound test, so this text suits only steps that lie
    // wholly inside the line. The tail uses either the guarded form or fold.
    const std::string unchecked = fold_chains(chains, "combine_element", arguments);
    // The wide bands test the rows of the last, partial group once for the workgroup (the row is
    // the same in every invocation) and skip the loads past the end; the values are fold's.
    std::string guarded_tail;
    // With 8 chains and axis_len 10, the last group starts at row 8: chains 0 and 1 load rows 8
    // and 9, and chains 2 to 7 keep what they had.
    for (std::uint32_t c = 0; c < chains; ++c) {
        guarded_tail += base::cat("        if (row + ", c, "u < axis_len) {\n            chain_", c,
                                  " = combine_element(chain_", c, ", ", arguments(c),
                                  ");\n        }\n");
    }
    // The step is what one round consumes: tile_y rows for a column, but the full width for a
    // parallel line, because all invocations of the workgroup advance together. The counter names
    // must match the loop variables in the templates.
    const BlockStackText stack =
        axis == 0 ? block_stack_text(text.fold, chains, "row", tile.y, unchecked, text.identity)
                  : block_stack_text(text.fold, chains, "base", width, unchecked, text.identity);
    // Snippets carry placeholders of their own, so they are filled first.
    return pipeline::fill_template(
        axis == 0 ? axis_reduction_tiled_wgsl : axis_reduction_parallel_wgsl,
        {{"declare_chains", declare_chains(chains, text.identity)},
         {"declare_stack", stack.declare},
         {"whole_blocks", stack.whole_blocks},
         {"fold_chains", unchecked},
         {"fold_tail", layout == AxisKernelLayout::WideBands
                           ? guarded_tail
                           : fold_chains(chains, "fold", arguments)},
         {"collapse_stack", stack.collapse},
         {"lane_tree", chain_tree(chains)},
         {"block_tree", shared_tree(holders, "partials", "0u")},
         {"combine_function", combine_function("f32", text.combine)},
         {"meta", axis_meta_wgsl},
         {"finish", text.finish},
         {"element", "f32"},
         {"width", std::to_string(width)},
         {"holders", std::to_string(holders)},
         {"tile_x", std::to_string(band)},
         {"tile_y", std::to_string(tile.y)}});
}

// Every lane folds at most one element: no block stack, and the lane fold tests the bound.
std::string short_lines_kernel_text(std::uint32_t width, const AxisKernelText& text) {
    const std::uint32_t chains = chains_per_invocation(width);
    // Chain c holds data only if its first lane does: a test the whole workgroup agrees on, so
    // short rows skip the loads of the chains past their end, and their identity steps too
    // (the identity combined with itself gives it back).
    std::string fold, identity_steps;
    // Here `holders` stays a name in the shader instead of a number filled in by the host, because
    // it varies with the line length. With holders at 16 and axis_len 40, chains 0, 1 and 2 start
    // at lanes 0, 16 and 32 and hold data, while chain 3 would start at 48 and is skipped.
    for (std::uint32_t c = 0; c < chains; ++c) {
        const std::string has_data = base::cat("        if (", c, "u * holders < axis_len) {\n");
        fold += base::cat(has_data, "            chain_", c, " = lane_fold(chain_", c, ", h + ", c,
                          "u * holders, axis_len, row_start, step);\n        }\n");
        identity_steps += base::cat(has_data, "            chain_", c, " = combine(chain_", c,
                                    ", identity);\n        }\n");
    }
    // The chains start from the shader's own name `identity`; the literal value enters through the
    // separate placeholder of that name.
    return pipeline::fill_template(
        axis_reduction_short_lines_wgsl,
        {{"declare_chains", declare_chains(chains, "identity")},
         {"fold_chains", fold},
         {"identity_steps", identity_steps},
         {"lane_tree", chain_tree(chains)},
         {"combine_function", combine_function("f32", text.combine)},
         {"meta", axis_meta_wgsl},
         {"finish", text.finish},
         {"identity", text.identity},
         {"element", "f32"},
         {"chains", std::to_string(chains)},
         {"width", std::to_string(width)}});
}

// The layout picks the text but is not part of the key, so each Kernel tag must always be paired
// with the same layout. The text builder is passed as a callable, leaving it to the cache lookup
// whether to run it.
template <class Kernel>
Result<gpu::ComputePipeline> axis_kernel(const WebGpuDevice& device, AxisKernelLayout layout,
                                         std::uint32_t width, const AxisKernelText& text) {
    return pipeline::cached_pipeline(device, pipeline::key_of<Kernel>(width), text.label, [&] {
        if (layout == AxisKernelLayout::ShortLines) return short_lines_kernel_text(width, text);
        return axis_kernel_text(layout, width, text);
    });
}

// Pairs each layout with its own tag and label for one operation; Parallel is the fall-through
// case. A new layout needs a branch here, in mean_axis_pipeline and in axis_launch_workgroups.
template <class Op>
Result<gpu::ComputePipeline> axis_reduction_pipeline(const WebGpuDevice& device,
                                                     AxisKernelLayout layout, std::uint32_t width) {
    // Rounding makes a float sum depend on the order of its additions, so only SumOp pays for the
    // block stack.
    constexpr LaneFold fold =
        std::is_same_v<Op, ops::SumOp> ? LaneFold::PairwiseBlocks : LaneFold::Plain;
    if (layout == AxisKernelLayout::ShortLines) {
        return axis_kernel<AxisShortLinesKernel<Op>>(
            device, layout, width,
            {"tarvex-axis-reduction-short-lines", WgslReduction<Op>::identity,
             WgslReduction<Op>::combine, kKeepTotal, fold});
    }
    if (layout == AxisKernelLayout::WideBands) {
        return axis_kernel<AxisWideBandsKernel<Op>>(
            device, layout, width,
            {"tarvex-axis-reduction-axis0-wide-bands", WgslReduction<Op>::identity,
             WgslReduction<Op>::combine, kKeepTotal, fold});
    }
    if (layout == AxisKernelLayout::Tiled) {
        return axis_kernel<AxisTiledKernel<Op>>(
            device, layout, width,
            {"tarvex-axis-reduction-axis0-tiled", WgslReduction<Op>::identity,
             WgslReduction<Op>::combine, kKeepTotal, fold});
    }
    return axis_kernel<AxisParallelKernel<Op>>(
        device, layout, width,
        {"tarvex-axis-reduction-parallel", WgslReduction<Op>::identity, WgslReduction<Op>::combine,
         kKeepTotal, fold});
}

// A mean is a sum from 0.0 whose last step divides in the shader: a line of 1, 2 and 6 totals 9
// and writes 9 / 3 = 3. The division comes once, after all lanes are combined, so partial totals
// are never averaged.
Result<gpu::ComputePipeline> mean_axis_pipeline(const WebGpuDevice& device,
                                                AxisKernelLayout layout, std::uint32_t width) {
    if (layout == AxisKernelLayout::ShortLines) {
        return axis_kernel<MeanShortLinesKernel>(device, layout, width,
                                                 {"tarvex-mean-axis-short-lines", "0.0",
                                                  "lhs + rhs", kDivideByLength,
                                                  LaneFold::PairwiseBlocks});
    }
    if (layout == AxisKernelLayout::WideBands) {
        return axis_kernel<MeanWideBandsKernel>(device, layout, width,
                                                {"tarvex-mean-axis0-wide-bands", "0.0",
                                                 "lhs + rhs", kDivideByLength,
                                                 LaneFold::PairwiseBlocks});
    }
    if (layout == AxisKernelLayout::Tiled) {
        return axis_kernel<MeanTiledKernel>(device, layout, width,
                                            {"tarvex-mean-axis0-tiled", "0.0", "lhs + rhs",
                                             kDivideByLength, LaneFold::PairwiseBlocks});
    }
    return axis_kernel<MeanParallelKernel>(device, layout, width,
                                           {"tarvex-mean-axis-parallel", "0.0", "lhs + rhs",
                                            kDivideByLength, LaneFold::PairwiseBlocks});
}

// Must run before `axis` indexes a shape, as the two entry points rely on it to keep that access
// in bounds. The type is unsigned, so the upper bound is the only one to test.
Result<void> check_axis(std::size_t axis) {
    if (axis >= 2)
        return tarvex_core::dispatch_error(
            base::cat("axis ", axis, " is out of bounds for rank-2 reduction"));
    return {};
}

// Plans the launch and runs `kernel_for(layout)`; an output without elements records nothing.
template <class KernelFor>
Result<void> plan_and_dispatch(const WebGpuDevice& device, DeviceView<2> input, std::size_t axis,
                               DeviceView<2> output, std::uint32_t width, KernelFor&& kernel_for) {
    // The planner sees both layouts, both buffer lengths and whether input and output are the same
    // buffer, so it can judge the request before a kernel is fetched.
    auto plan = TRY(tarvex_core::reduction::plan_axis_reduction(
        input.layout, input.buffer.len, output.layout, output.buffer.len, axis, width,
        same_buffer(input.buffer, output.buffer)));
    // No plan is a success with nothing to do, so no pipeline is built for it either.
    if (!plan) return {};
    tarvex_core::AxisReductionPlan launch = *plan;
    auto kernel = TRY(kernel_for(axis_kernel_layout(launch.meta, width), width));
    // Replaces the planner's workgroup count, since the number of lines a workgroup handles
    // depends on the layout. Kernel and count both come from axis_kernel_layout with the same meta
    // and width; if they disagreed, lines would be missed or launched needlessly.
    launch.workgroups = axis_launch_workgroups(launch.meta, width);
    return dispatch_axis_reduction(device, kernel, input.buffer, output.buffer, launch);
}

}  // namespace

// Splits the width into at most 32 columns and as many rows as remain: 256 gives 32 x 8, 64 gives
// 32 x 2, and 16 gives 16 x 1.
TileShape axis0_tile_shape(std::uint32_t width) {
    base::fatal_unless(width != 0, "invariant: axis reduction width is non-zero");
    const std::uint32_t x = std::min<std::uint32_t>(width, 32);
    return TileShape{x, width / x};
}

// Number of invocations that share one short line. A length of 40 rounds up to 64 lanes, which
// with 4 chains each would take 16 invocations. The inner maximum covers an empty line, the outer
// one a line with fewer lanes than chains. std::bit_ceil needs a result that fits 32 bits, which
// holds for the short-lines layout because there the length is at most `width`.
std::uint32_t short_line_invocations(std::uint32_t axis_len, std::uint32_t width) {
    const std::uint32_t lanes = std::bit_ceil(std::max<std::uint32_t>(axis_len, 1));
    return std::max<std::uint32_t>(lanes / chains_per_invocation(width), 1);
}

// The single place where a layout is chosen. Both the kernel lookup and the workgroup count depend
// on it, so a changed threshold reaches the two together.
AxisKernelLayout axis_kernel_layout(const tarvex_core::AxisReductionMeta& meta,
                                    std::uint32_t width) {
    if (meta.offsets.axis == 0) {
        // Wide bands need few rows and enough full bands of columns. With a width of 256, 200 rows
        // by 10000 columns pass the first test and offer 10000 / 256 = 39 full bands to compare
        // with the minimum.
        const bool short_and_many = meta.input_shape[0] <= width &&
                                    meta.offsets.line_count / width >= kWideBandsMinWorkgroups;
        return short_and_many ? AxisKernelLayout::WideBands : AxisKernelLayout::Tiled;
    }
    // A row exactly `width` long still counts as short, since each lane then holds one element at
    // most.
    return meta.input_shape[1] <= width ? AxisKernelLayout::ShortLines
                                        : AxisKernelLayout::Parallel;
}

// For 1000 lines at width 256, Tiled takes 32 columns per group and needs 32 groups, WideBands
// needs 4, and Parallel needs 1000.
std::uint32_t axis_launch_workgroups(const tarvex_core::AxisReductionMeta& meta,
                                    std::uint32_t width) {
    const std::uint32_t lines = meta.offsets.line_count;
    // Rounds up so a partly filled last group is still launched; zero lines give zero groups.
    const auto blocks_of = [&](std::uint32_t per_group) {
        return lines / per_group + (lines % per_group != 0 ? 1 : 0);
    };
    switch (axis_kernel_layout(meta, width)) {
        case AxisKernelLayout::Tiled: return blocks_of(axis0_tile_shape(width).x);
        case AxisKernelLayout::WideBands: return blocks_of(width);
        case AxisKernelLayout::ShortLines:
            // A workgroup holds as many lines as its invocations allow: at width 256, lines that
            // take 16 invocations each fit 16 to a group, so 1000 lines need 63 groups.
            return blocks_of(width / short_line_invocations(meta.input_shape[1], width));
        case AxisKernelLayout::Parallel: break;
    }
    // The parallel kernel spends a whole workgroup on each line.
    return lines;
}

// For reductions that have no value over zero elements, such as the mean with its division by the
// length. reduce_axis does not call it, so an empty reduced axis goes on to the planner there.
Result<void> reject_empty_axis(std::size_t extent, std::string_view name, std::size_t axis) {
    if (extent == 0)
        return tarvex_core::dispatch_error(base::cat(name, " is undefined for empty axis ", axis));
    return {};
}

// All axis kernels share one binding order: 0 is the meta record, 1 the input and 2 the output.
// plan.workgroups must already be the count for the layout `pipeline` was built for, because
// nothing here compares them.
Result<void> dispatch_axis_reduction(const WebGpuDevice& device,
                                     const gpu::ComputePipeline& pipeline,
                                     const WebGpuBuffer<float>& input,
                                     const WebGpuBuffer<float>& output,
                                     const tarvex_core::AxisReductionPlan& plan) {
    // The line length travels in the meta, not in the binding: an input without elements (a
    // reduced extent of 0) reads nothing, but WebGPU refuses a zero-size binding, so a
    // one-element placeholder stands in for it.
    WebGpuBuffer<float> bound_input = input;
    if (input.byte_size() == 0) {
        auto placeholder = TRY(device.alloc_zeroed_with_hint<float>(1, PlacementHint::none()));
        bound_input = std::move(placeholder);
    }
    // The kernels index by workgroup, never by flat invocation: only the grid's shape is limited.
    auto grid = TRY(pipeline::launch_grid(device, plan.workgroups, 1));
    // The guard must stay in scope until the submission below returns, since submit_compute_pass
    // is not given it.
    auto guard = TRY(pool::uniform_record(device, plan.meta));
    // The meta binding covers exactly the record's bytes, whatever the size of the pooled buffer
    // behind it; the other two span their whole buffers.
    const WGPUBindGroupEntry entries[] = {
        pipeline::first_bytes(0, guard.buffer(), sizeof(plan.meta)),
        pipeline::whole(1, bound_input.buffer), pipeline::whole(2, output.buffer)};
    return pipeline::submit_compute_pass(device, pipeline, kLaunchLabel, entries, grid);
}

// Allocates the output first, which also validates the axis, then plans and launches into it. Only
// the buffer is returned, so the caller has to know that the reduced extent has become 1.
template <ops::ReductionOp Op>
Result<WebGpuBuffer<float>> reduce_axis(const WebGpuDevice& device, DeviceView<2> input,
                                        std::size_t axis, std::uint32_t width) {
    auto output = TRY(alloc_axis_output(device, input.layout, axis));
    const auto kernel_for = [&](AxisKernelLayout layout, std::uint32_t w) {
        return axis_reduction_pipeline<Op>(device, layout, w);
    };
    TRY(plan_and_dispatch(device, input, axis, output.view(), width, kernel_for));
    // A member of a local is not moved implicitly on return, hence the explicit move.
    return std::move(output.buffer);
}

// Keeps rank 2 and sets the reduced extent to 1: a 3 x 5 input reduced over axis 0 gives a 1 x 5
// output with 5 elements. The buffer starts zeroed and is laid out row-major, whatever the input's
// strides are.
Result<DeviceArray<2>> alloc_axis_output(const WebGpuDevice& device, const omnar::Layout<2>& layout,
                                         std::size_t axis) {
    TRY(check_axis(axis));
    omnar::Shape<2> out_shape = layout.shape;
    out_shape[axis] = 1;
    auto out_layout =
        TRY_MAP(omnar::Layout<2>::c_contiguous(out_shape), tarvex_core::planning::map_layout_err);
    auto count = TRY_MAP(out_layout.size(), tarvex_core::planning::map_layout_err);
    auto buffer = TRY(device.alloc_zeroed_with_hint<float>(count, PlacementHint::none()));
    return DeviceArray<2>{std::move(buffer), out_layout};
}

// Writes into an output the caller supplies, whose layout and length go to the planner. The axis
// check has to come before the extent is read, and the extent check before any kernel divides by
// it.
Result<void> mean_axis_into(const WebGpuDevice& device, DeviceView<2> input, std::size_t axis,
                            DeviceView<2> output, std::uint32_t width) {
    TRY(check_axis(axis));
    TRY(reject_empty_axis(input.layout.shape[axis], "mean_axis", axis));
    return plan_and_dispatch(
        device, input, axis, output, width,
        [&](AxisKernelLayout layout, std::uint32_t w) {
            return mean_axis_pipeline(device, layout, w);
        });
}

// The template's body lives in this source file, so other files can link only against the
// operations instantiated here; a new operation needs its own line below.
#define TARVEX_AXIS_REDUCTION(Op)                                                                 \
    template Result<WebGpuBuffer<float>> reduce_axis<ops::Op>(const WebGpuDevice&, DeviceView<2>, \
                                                              std::size_t, std::uint32_t);
TARVEX_AXIS_REDUCTION(SumOp)
TARVEX_AXIS_REDUCTION(MinOp)
TARVEX_AXIS_REDUCTION(MaxOp)
#undef TARVEX_AXIS_REDUCTION

}  // namespace tarvex_webgpu::reduction
