// The reduction kernels against the one-value-per-invocation kernels they replaced, kept as they
// were under previous_kernels/: the same inputs through both must give the same bits, partial
// results included, on awkward sizes, strided, reversed and broadcast layouts and special values.
// The L2 norm against its previous composition (a map-reduction, then a square-root pass).
// The previous kernels run on the same buffers and the same uniform records as the current ones.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "application/reduction/block_stack.hpp"
#include "shared_device.hpp"
#include "tarvex_core/planning_axis.hpp"
#include "tarvex_webgpu/application/elementwise/elementwise.hpp"
#include "tarvex_webgpu/application/linalg/map_reduction.hpp"
#include "tarvex_webgpu/application/reduction/axis.hpp"
#include "tarvex_webgpu/application/reduction/prepared.hpp"
#include "tarvex_webgpu/application/strided/strided.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_kernels.hpp"
#include "tarvex_webgpu_previous_kernels.hpp"

namespace tarvex_webgpu {
namespace {

namespace ops = tarvex_core::ops;
namespace mr = map_reduction;
using omnar::Layout;
using namespace testing;

constexpr std::string_view kLabel = "tarvex-previous-reduction";

// Opens a Result in helpers that return a value, where gtest's ASSERT_ macros cannot stand because
// they return from a void function. A failure therefore goes to base::fatal with `what` as its
// label, and the dereference after it relies on that call not coming back.
template <class T>
T expect(Result<T> result, const char* what) {
    if (!result) base::fatal(what, text_of(result.error()));
    return std::move(*result);
}

// The counterpart of `expect` for steps that yield nothing: a Result<void> has no value to move
// out, so the template above cannot serve it.
void expect_ok(Result<void> result, const char* what) {
    if (!result) base::fatal(what, text_of(result.error()));
}

// The bits of each value as `Op` compares them. Which NaN a sum of two NaNs returns is left open by WGSL, and the
// compiler may swap the operands of an addition (it commutes), so sums compare every NaN as one
// value; the minimum and maximum choose their NaN explicitly and keep its bits.
template <class Op>
std::vector<std::uint32_t> op_bits(const std::vector<float>& values) {
    // The choice rests on the exact WGSL text of the operation. An addition spelled in another
    // way, say with its operands swapped, would count as a minimum or maximum and have its NaN
    // payloads compared bit for bit.
    constexpr bool sums = std::string_view(Op::combine) == "lhs + rhs";
    std::vector<std::uint32_t> bits(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Comparing integers rather than floats keeps two things that == would lose: -0.0
        // (0x80000000) differs from 0.0, and a NaN can equal a NaN. In a sum 0xFFC00001 and
        // 0x7FC00123 both become 0x7FC00000.
        bits[i] =
            sums && std::isnan(values[i]) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(values[i]);
    }
    return bits;
}

// Random values with NaNs of both signs and payloads, infinities and zeros of both signs sprinkled
// at the positions a tree meets them first and last.
std::vector<float> awkward_values(std::size_t n, unsigned seed, bool special) {
    std::vector<float> values = testing::uniform_real(n, seed, -100.0F, 100.0F);
    if (!special) return values;
    const float placed[] = {-0.0F, kInf, -kInf, std::bit_cast<float>(0x7FC00123u),
                            std::bit_cast<float>(0xFFC00001u)};
    // Five values spread from the first element to the last: n = 17 places them at 0, 4, 8, 12 and
    // 16, and n = 15 at 0, 3, 7, 10 and 14. The bound k < n keeps short inputs in range, where
    // positions may coincide: n = 2 writes index 0 twice and is left with the infinity there, and
    // n = 1 gets just the -0.0.
    for (std::size_t k = 0; k < std::size(placed) && k < n; ++k)
        values[(n - 1) * k / 4] = placed[k];
    return values;
}

// The key is made from the type `Kernel` and `parameter`, while the WGSL text is no part of it.
// Whatever changes the text, such as the operation, the width or the axis, must therefore show in
// one of the two, or a pipeline built from other text could be handed back.
template <class Kernel>
gpu::ComputePipeline previous_pipeline(std::uint32_t parameter, const std::string& wgsl) {
    return expect(pipeline::cached_pipeline(test_device(), pipeline::key_of<Kernel>(parameter),
                                            kLabel, [&] { return wgsl; }),
                  "previous pipeline");
}

// Empty tags that serve as cache keys. The block pass and the final pass of one operation share
// the same width, so a type for each is what keeps their pipelines apart.
template <class Op>
struct PreviousPass {};
template <class Op>
struct PreviousFinal {};

// The previous chain over `input` (n >= 2): block passes while more than width^2 values remain,
// then the final pass, each submitted on its own.
template <class Op>
WebGpuBuffer<float> previous_full_reduction(const WebGpuBuffer<float>& input, std::uint32_t width) {
    // Both templates take the same substitutions. The halving tree is itself a template fragment,
    // and `shared` gives it the name of the workgroup array it works on, which is `partials` in
    // the axis kernels further down.
    const auto text = [&](std::string_view wgsl) {
        return pipeline::fill_template(wgsl, {{"halving_tree", previous_halving_tree_wgsl},
                                              {"shared", "shared_data"},
                                              {"element", "f32"},
                                              {"width", std::to_string(width)},
                                              {"identity", WgslReduction<Op>::identity},
                                              {"combine", WgslReduction<Op>::combine}});
    };
    const auto pass =
        previous_pipeline<PreviousPass<Op>>(width, text(previous_reduction_pass_wgsl));
    const auto final =
        previous_pipeline<PreviousFinal<Op>>(width, text(previous_reduction_final_wgsl));
    WebGpuBuffer<float> source = input;
    // Each round turns m values into `groups` partials, which become the next round's input. At
    // width 256, 65537 values give 257 partials and then the result; at width 2, 17 values go 9,
    // 5, 3 and then 1. An input of one value runs no pass and comes back as it is.
    for (std::size_t m = input.len; m > 1;) {
        // The final pass takes up to width^2 values in a single workgroup, so exactly 65536 values
        // at width 256 go straight to it while 65537 need a block pass first. It leaves one value,
        // which ends the loop.
        const bool ordinary = m > std::size_t{width} * width;
        const std::uint32_t groups =
            ordinary ? expect(pipeline::workgroups(m, width), "groups") : 1;
        auto output = expect(
            test_device().alloc_zeroed_with_hint<float>(groups, PlacementHint::none()), "alloc");
        // No uniform record goes with these passes, so the size of the first binding is what tells
        // the kernel how many values there are. Binding exactly m floats matters: a longer range
        // would bring stray values into the reduction.
        const WGPUBindGroupEntry entries[] = {
            pipeline::first_bytes(0, source.buffer, m * sizeof(float)),
            pipeline::whole(1, output.buffer)};
        // A dispatch has a limit on the workgroups along each dimension, 65535 by default in
        // WebGPU, so a larger linear count has to be folded into a grid of several rows.
        const auto grid = expect(pipeline::launch_grid(test_device(), groups, width), "grid");
        expect_ok(pipeline::submit_compute_pass(test_device(), ordinary ? pass : final, kLabel,
                                                entries, grid),
                  "pass");
        source = std::move(output);
        m = groups;
    }
    return source;
}

// ---------------------------------------------------------------------------- full reductions

struct FullCase {
    // Also the seed of the input, so a case draws the same values on every run and for each
    // operation.
    std::size_t n;
    std::uint32_t width;
    bool special;
};

// Both sides read one uploaded buffer, the current reduction first. The comparison therefore also
// depends on the current reduction leaving its input as it found it.
template <class Op>
void expect_full_reduction_unchanged(const FullCase& c) {
    SCOPED_TRACE(typeid(Op).name());
    const WebGpuBuffer<float> input =
        upload(awkward_values(c.n, static_cast<unsigned>(c.n), c.special));
    auto current = reduction::prepare_reduction_with_width<Op>(test_device(), input, c.width);
    ASSERT_TRUE(current) << text_of(current.error());
    ASSERT_TRUE(current->dispatch(test_device()));
    const WebGpuBuffer<float> previous = previous_full_reduction<Op>(input, c.width);
    EXPECT_EQ(op_bits<WgslReduction<Op>>(download(current->result())),
              op_bits<WgslReduction<Op>>(download(previous)));
}

class FullReductionAgainstPrevious : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullReductionAgainstPrevious, SameBits) {
    // A failed ASSERT inside the helper returns from that call alone, so the other operations
    // still run and the trace in the helper tells which one failed.
    expect_full_reduction_unchanged<ops::SumOp>(GetParam());
    expect_full_reduction_unchanged<ops::MinOp>(GetParam());
    expect_full_reduction_unchanged<ops::MaxOp>(GetParam());
}

// Sizes sit on either side of the points where the chain changes shape: a power of two inside a
// block, the width, and the width squared. The small widths reach deep chains with few values:
// 4097 at width 16 goes 257, 17 and then 1.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FullReductionAgainstPrevious,
    ::testing::Values(FullCase{2, 256, false}, FullCase{15, 256, true}, FullCase{16, 256, false},
                      FullCase{17, 256, true}, FullCase{255, 256, false}, FullCase{256, 256, true},
                      FullCase{257, 256, false}, FullCase{65535, 256, true},
                      FullCase{65537, 256, true}, FullCase{300001, 256, false},
                      // past the 65535 workgroups of one grid row, and three ordinary passes
                      FullCase{65535 * 256 + 1, 256, true},
                      FullCase{256 * 256 * 256 + 1, 256, false}, FullCase{17, 2, true},
                      FullCase{1000, 4, false}, FullCase{4097, 16, true},
                      // width 2 packs 128 blocks into a workgroup: past 65535 workgroups of them
                      FullCase{65535 * 128 * 2 + 3, 2, true}, FullCase{1100001, 16, false},
                      FullCase{70000, 128, true}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores here and needs distinct names, so two
        // cases that agree in all three fields would clash. FullCase{17, 2, true} becomes
        // 17_w2_special.
        return std::to_string(info.param.n) + "_w" + std::to_string(info.param.width) +
               (info.param.special ? "_special" : "");
    });

// Scaled across float32's range: sums that overflow, subnormals, zeros of both signs, NaNs only.
TEST(FullReductionAgainstPrevious, ExtremeInputs) {
    std::vector<float> huge = testing::uniform_real(70001, 5, -3.4e38F, 3.4e38F);
    std::vector<float> tiny = testing::uniform_real(70001, 6, -1e-38F, 1e-38F);
    // Every third value gets its own index as its bits: index 3 becomes 3 * 2^-149 and index 0
    // becomes +0.0. The indices stay far below 0x00800000, the smallest normal float, so these are
    // all subnormal or zero.
    for (std::size_t i = 0; i < tiny.size(); i += 3)
        tiny[i] = std::bit_cast<float>(static_cast<std::uint32_t>(i));
    // The uniform inputs test what a mixed one would hide: whether 70000 negative zeros keep their
    // sign through two passes, and whether a NaN payload comes through a maximum. The last row
    // sets NaNs of both signs against infinities. For the sums the payloads do not count, since
    // op_bits merges them.
    const std::vector<std::vector<float>> inputs = {
        huge,
        tiny,
        std::vector<float>(70000, -0.0F),
        std::vector<float>(300, std::bit_cast<float>(0xFFC0BEEFu)),
        {std::bit_cast<float>(0x7FC00001u), std::bit_cast<float>(0xFFC00002u), kInf, -kInf},
    };
    for (const auto& values : inputs) {
        const WebGpuBuffer<float> input = upload(values);
        // The two widths give very different trees over the same values: at 256 the 70001 values
        // become 274 partials and then the result, while width 2 needs a long chain of passes that
        // each halve the count.
        for (std::uint32_t width : {2U, 256U}) {
            auto sum = reduction::reduction_with_width<ops::SumOp>(test_device(), input, width);
            auto max = reduction::reduction_with_width<ops::MaxOp>(test_device(), input, width);
            ASSERT_TRUE(sum && max);
            using Sum = WgslReduction<ops::SumOp>;
            using Max = WgslReduction<ops::MaxOp>;
            EXPECT_EQ(op_bits<Sum>(download(*sum)),
                      op_bits<Sum>(download(previous_full_reduction<ops::SumOp>(input, width))));
            EXPECT_EQ(op_bits<Max>(download(*max)),
                      op_bits<Max>(download(previous_full_reduction<ops::MaxOp>(input, width))));
        }
    }
}

// ---------------------------------------------------------------------------- map-reductions

template <class Op>
struct PreviousMap {};

// The previous map pass on the current preparation's record and operands, and the previous chain
// over its partials; returns (partials, result).
template <class Op, std::size_t D>
std::pair<std::vector<float>, std::vector<float>> previous_map_reduction(
    const mr::PreparedMapReduction& current, const WebGpuBuffer<float>& a,
    const WebGpuBuffer<float>& b) {
    // Keyed by operation and block width, the two things that vary in the text. Layouts do not
    // appear here: shapes, strides and offsets reach the kernel through the uniform record, so one
    // pipeline serves every layout.
    const auto kernel = previous_pipeline<PreviousMap<Op>>(
        mr::kBlockWidth, pipeline::fill_template(previous_map_reduction_wgsl,
                                                 {{"halving_tree", previous_halving_tree_wgsl},
                                                  {"shared", "shared_data"},
                                                  {"meta", strided::meta_wgsl()},
                                                  {"element", "f32"},
                                                  {"width", std::to_string(mr::kBlockWidth)},
                                                  {"index", previous_strided_index_wgsl},
                                                  {"map", Op::map},
                                                  {"identity", Op::identity},
                                                  {"combine", Op::combine}}));
    // The count is taken from the current preparation, so both sides yield one partial per block
    // and the two lists can be compared entry by entry.
    const auto groups = static_cast<std::uint32_t>(current.partials.len);
    auto partials =
        expect(test_device().alloc_zeroed_with_hint<float>(groups, PlacementHint::none()), "alloc");
    // The operands are bound whole, because their offsets and strides live in the record: a
    // reversed view starts at its last element and walks down. The record belongs to `current`,
    // which must stay alive until this pass has been submitted.
    const WGPUBindGroupEntry entries[] = {
        pipeline::first_bytes(0, current.uniform->buffer(), sizeof(strided::Meta)),
        pipeline::whole(1, a.buffer), pipeline::whole(2, b.buffer),
        pipeline::whole(3, partials.buffer)};
    const auto grid = expect(pipeline::launch_grid(test_device(), groups, mr::kBlockWidth), "grid");
    expect_ok(pipeline::submit_compute_pass(test_device(), kernel, kLabel, entries, grid),
              "map pass");
    // A lone partial is already the result. Two or more are folded with the operation's
    // SecondStage and not with its map-reduction, as the map must be applied to the inputs once
    // only and never to partials.
    const auto result =
        groups >= 2 ? previous_full_reduction<typename Op::SecondStage>(partials, mr::kBlockWidth)
                    : partials;
    return {download(partials), download(result)};
}

template <class Op, std::size_t D>
void expect_map_reduction_unchanged(const WebGpuBuffer<float>& a, const Layout<D>& a_layout,
                                    const WebGpuBuffer<float>& b, const Layout<D>& b_layout) {
    SCOPED_TRACE(typeid(Op).name());
    auto current = mr::prepare_map_reduction<Op>(test_device(), DeviceView{a, a_layout},
                                                 DeviceView{b, b_layout});
    ASSERT_TRUE(current) << text_of(current.error());
    // The comparison reads the partials and the record of the map pass, so a preparation without
    // such a pass would leave nothing to compare and has to fail here.
    ASSERT_TRUE(current->map_pass.has_value());
    ASSERT_TRUE(current->dispatch(test_device(), kLabel));
    const auto [partials, result] = previous_map_reduction<Op, D>(*current, a, b);
    // Partials are compared before the result because a later fold can hide a difference: a wrong
    // partial that is not the largest leaves a maximum unchanged.
    EXPECT_EQ(op_bits<Op>(download(current->partials)), op_bits<Op>(partials));
    EXPECT_EQ(op_bits<Op>(download(current->result())), op_bits<Op>(result));
}

struct VectorCase {
    const char* name;
    std::size_t n;
    std::int64_t a_stride;  // negative: A read backwards from its last element
    std::int64_t b_stride;  // 0: B is one broadcast element
    bool special;
};

// A negative stride needs an offset at the far end so that the walk finishes at index 0: n = 257
// with stride -5 starts at 256 * 5 = 1280. n must be at least 1, since n - 1 would wrap around for
// an empty vector.
Layout<1> vector_layout(std::size_t n, std::int64_t stride) {
    const std::size_t offset = stride < 0 ? (n - 1) * static_cast<std::size_t>(-stride) : 0;
    return Layout<1>{{n}, {stride}, offset};
}

// The smallest buffer that holds the view: 16 elements at stride 3 span 15 * 3 + 1 = 46 floats.
// For a negative stride the last slot is the offset computed by vector_layout, and a broadcast
// reads its single element n times.
std::size_t storage_for(std::size_t n, std::int64_t stride) {
    return stride == 0 ? 1 : (n - 1) * static_cast<std::size_t>(std::llabs(stride)) + 1;
}

class MapReductionAgainstPrevious : public ::testing::TestWithParam<VectorCase> {};

TEST_P(MapReductionAgainstPrevious, SameBitsForEveryOperation) {
    const VectorCase& c = GetParam();
    const WebGpuBuffer<float> a =
        upload(awkward_values(storage_for(c.n, c.a_stride), 11, c.special));
    const WebGpuBuffer<float> b = upload(awkward_values(storage_for(c.n, c.b_stride), 12, false));
    const Layout<1> a_layout = vector_layout(c.n, c.a_stride);
    const Layout<1> b_layout = vector_layout(c.n, c.b_stride);
    // The dot product alone reads two different operands. The others are given A twice, because
    // the pass has a binding and a layout for both operands whatever the map makes of the second.
    expect_map_reduction_unchanged<mr::DotOp>(a, a_layout, b, b_layout);
    expect_map_reduction_unchanged<mr::TraceOp>(a, a_layout, a, a_layout);
    expect_map_reduction_unchanged<mr::NormL1Op>(a, a_layout, a, a_layout);
    expect_map_reduction_unchanged<mr::NormMaxOp>(a, a_layout, a, a_layout);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, MapReductionAgainstPrevious,
    ::testing::Values(
        VectorCase{"one", 1, 1, 1, false}, VectorCase{"n15", 15, 1, 1, true},
        VectorCase{"n16_strided", 16, 3, 2, false}, VectorCase{"n17_reversed", 17, -1, 1, true},
        VectorCase{"n255_broadcast", 255, 1, 0, false}, VectorCase{"n256", 256, 1, 1, true},
        VectorCase{"n257_reversed_strided", 257, -5, 3, true},
        VectorCase{"n65537", 65537, 1, 1, true}, VectorCase{"n70001_broadcast", 70001, 2, 0, false},
        // one block past a grid row of 65535 workgroups
        VectorCase{"beyond_one_grid_row", 65536 * 256 + 1, 1, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct MatrixCase {
    const char* name;
    std::size_t rows, cols;
    bool transposed;  // read through swapped strides of a [cols, rows] buffer
    bool reversed;    // rows read bottom-up
};

// Dense rows put element (i, j) at i * cols + j, the transposed form at i + j * rows. In
// m17x15_transposed the element (2, 3) is thus at 2 + 3 * 17 = 53.
Layout<2> matrix_layout(const MatrixCase& c) {
    const auto rows = static_cast<std::int64_t>(c.rows), cols = static_cast<std::int64_t>(c.cols);
    Layout<2> layout = c.transposed ? Layout<2>{{c.rows, c.cols}, {1, rows}, 0}
                                    : Layout<2>{{c.rows, c.cols}, {cols, 1}, 0};
    if (c.reversed) {
        // The offset must be taken while the stride is still positive; after the negation it would
        // be negative and wrap in the cast. For m15x17 the first row starts at 14 * 17 = 238 and
        // each later row 17 lower, down to 0.
        layout.offset = static_cast<std::size_t>((rows - 1) * layout.strides[0]);
        layout.strides[0] = -layout.strides[0];
    }
    return layout;
}

class MatrixMapReductionAgainstPrevious : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(MatrixMapReductionAgainstPrevious, SameBitsForEveryOperation) {
    const MatrixCase& c = GetParam();
    const WebGpuBuffer<float> x = upload(awkward_values(c.rows * c.cols, 21, true));
    const Layout<2> layout = matrix_layout(c);
    // A row stride of 0 reads the same c.cols values again for each row, which is why `one_row`
    // holds a single row.
    const Layout<2> row_broadcast{{c.rows, c.cols}, {0, 1}, 0};
    const WebGpuBuffer<float> one_row = upload(awkward_values(c.cols, 22, false));
    expect_map_reduction_unchanged<mr::DotOp>(x, layout, one_row, row_broadcast);
    expect_map_reduction_unchanged<mr::NormL1Op>(x, layout, x, layout);
    expect_map_reduction_unchanged<mr::NormMaxOp>(x, layout, x, layout);
    // One step along the diagonal moves a row and a column at once, so its stride is the sum of
    // both. In m65x65, whose rows are reversed, it starts at 64 * 65 = 4160 and moves by -65 + 1 =
    // -64, ending at 64.
    if (c.rows == c.cols) {
        // The trace's diagonal view, as `trace` builds it.
        const Layout<1> diagonal{{c.rows}, {layout.strides[0] + layout.strides[1]}, layout.offset};
        expect_map_reduction_unchanged<mr::TraceOp>(x, diagonal, x, diagonal);
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, MatrixMapReductionAgainstPrevious,
                         ::testing::Values(MatrixCase{"m1x1", 1, 1, false, false},
                                           MatrixCase{"m15x17", 15, 17, false, true},
                                           MatrixCase{"m17x15_transposed", 17, 15, true, false},
                                           MatrixCase{"m63x65", 63, 65, true, true},
                                           MatrixCase{"m64x64_transposed", 64, 64, true, false},
                                           MatrixCase{"m65x65", 65, 65, false, true},
                                           MatrixCase{"m257x300", 257, 300, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The previous L2 norm: the map-reduction of DotOp over (x, x), its partials folded by the full
// reduction, then the element-wise square root as a pass of its own.
template <std::size_t D>
std::vector<float> previous_norm_l2(DeviceView<D> x) {
    // The reference uses the current DotOp map-reduction, not the kernels under previous_kernels/.
    // It stands for the earlier norm only as long as the DotOp comparisons above hold, so a
    // failure there should be looked at before one here.
    const auto sum_of_squares = expect(mr::map_reduction<mr::DotOp>(test_device(), x, x), "dot");
    return download(expect(
        elementwise::unary_elementwise<ops::SqrtOp>(test_device(), sum_of_squares), "sqrt"));
}

template <std::size_t D>
void expect_norm_l2_unchanged(const WebGpuBuffer<float>& x, const Layout<D>& layout) {
    auto current = mr::norm_l2(test_device(), DeviceView{x, layout});
    ASSERT_TRUE(current) << text_of(current.error());
    using Sum = WgslReduction<ops::SumOp>;
    // The value under the root is a sum, so its NaN may differ in payload between the two sides;
    // comparing as a sum merges the NaNs and still holds every other value to its exact bits.
    EXPECT_EQ(op_bits<Sum>(download(*current)),
              op_bits<Sum>(previous_norm_l2(DeviceView{x, layout})));
}

// Ordinary inputs, where no sum of squares overflows or underflows: the same bits as before.
TEST_P(MapReductionAgainstPrevious, NormL2SameBits) {
    const VectorCase& c = GetParam();
    // A norm has one operand, so only A's half of the case is used: n255_broadcast is here a plain
    // dense vector, while n257_reversed_strided still walks backwards five at a time.
    const WebGpuBuffer<float> x =
        upload(awkward_values(storage_for(c.n, c.a_stride), 13, c.special));
    expect_norm_l2_unchanged(x, vector_layout(c.n, c.a_stride));
}

TEST_P(MatrixMapReductionAgainstPrevious, NormL2SameBits) {
    const MatrixCase& c = GetParam();
    const WebGpuBuffer<float> x = upload(awkward_values(c.rows * c.cols, 23, true));
    const Layout<2> layout = matrix_layout(c);
    expect_norm_l2_unchanged(x, layout);
}

// Whole strides of the blocks and of the final pass's capacity, a strided view with an offset,
// and sums of squares near (but not past) the ends of the range kept as it was.
TEST(NormL2AgainstPrevious, SameBitsAtTheEdges) {
    const std::vector<float> near_top(1000, 1.8e16F);     // sum of squares 3.2e35
    const std::vector<float> near_bottom(1000, 1e-13F);   // 1e-23, far above 2^-100
    // The two long inputs are exact powers of two, 2^16 and 2^24 values, so blocks of 256 divide
    // them with no partial tail at any level. Their values stay within 100 in magnitude, which
    // keeps the sum of squares below 1.7e11.
    for (const auto& values : {near_top, near_bottom, awkward_values(65536, 31, false),
                               awkward_values(65536 * 256, 32, false)}) {
        expect_norm_l2_unchanged(upload(values), Layout<1>{{values.size()}, {1}, 0});
    }
    // Both views fit the 3001 values: the vector ends at 1 + 999 * 3 = 2998 and the matrix at 39 *
    // 75 + 24 * 3 = 2997. The row stride of 75 equals 25 columns of 3, so the matrix also visits
    // every third value without a gap between rows.
    const WebGpuBuffer<float> x = upload(awkward_values(3001, 33, false));
    expect_norm_l2_unchanged(x, Layout<1>{{1000}, {3}, 1});
    expect_norm_l2_unchanged(x, Layout<2>{{40, 25}, {75, 3}, 0});
}

// ---------------------------------------------------------------------------- axis reductions

template <class Kernel>
struct PreviousAxis {};
// The mean combines just as the sum does and differs only in its finish expression, so it needs a
// tag of its own to avoid sharing the sum's cached pipeline.
struct PreviousMean {};

enum class AxisKind { Sum, Min, Max, Mean };

// The WGSL fragments that tell one axis kernel from another. `finish` is the expression written
// out for a line once its values are combined into `total`: a plain reduction passes `total` on,
// the mean divides it by the line length.
struct AxisText {
    std::string_view identity, combine, finish;
};

// The previous kernel of `axis` on the plan the current launcher makes, into a new output.
template <class Kernel>
std::vector<float> previous_axis_reduction(const WebGpuBuffer<float>& input,
                                           const Layout<2>& layout, std::size_t axis,
                                           std::uint32_t width, const AxisText& text) {
    const reduction::TileShape tile = reduction::axis0_tile_shape(width);
    // The axis picks between two templates, so it is packed into the low bit of the key: width 256
    // gives 512 for axis 0 and 513 for axis 1. No two widths can collide as long as the axis is 0
    // or 1.
    const auto kernel = previous_pipeline<PreviousAxis<Kernel>>(
        width * 2 + static_cast<std::uint32_t>(axis),
        pipeline::fill_template(
            axis == 0 ? previous_axis_reduction_tiled_wgsl : previous_axis_reduction_parallel_wgsl,
            {{"meta", axis_meta_wgsl},
             {"halving_tree", previous_halving_tree_wgsl},
             {"shared", "partials"},
             {"finish", text.finish},
             {"element", "f32"},
             {"width", std::to_string(width)},
             {"tile_x", std::to_string(tile.x)},
             {"tile_y", std::to_string(tile.y)},
             {"identity", text.identity},
             {"combine", text.combine}}));
    auto output = expect(reduction::alloc_axis_output(test_device(), layout, axis), "output");
    auto plan = expect(tarvex_core::reduction::plan_axis_reduction(
                           layout, input.len, output.layout, output.buffer.len, axis, width, false),
                       "plan");
    // An empty plan means there is nothing to dispatch, and the output is returned just as
    // alloc_axis_output made it.
    if (!plan) return download(output.buffer);
    // The previous kernels: a band of tile_x columns, or one row, per workgroup.
    const std::uint32_t lines = plan->meta.offsets.line_count;
    // The plan counts workgroups for the current kernels, so the count is replaced before the
    // dispatch reads it. The division rounds up to cover a last, narrower band: 70 lines with a
    // tile_x of 32 would take 3 workgroups.
    plan->workgroups = axis == 0 ? (lines + tile.x - 1) / tile.x : lines;
    expect_ok(
        reduction::dispatch_axis_reduction(test_device(), kernel, input, output.buffer, *plan),
        "dispatch");
    return download(output.buffer);
}

std::vector<float> current_axis_reduction(AxisKind kind, const WebGpuBuffer<float>& input,
                                          const Layout<2>& layout, std::size_t axis,
                                          std::uint32_t width) {
    switch (kind) {
        case AxisKind::Sum:
            return download(expect(
                reduction::reduce_axis<ops::SumOp>(test_device(), {input, layout}, axis, width),
                "sum"));
        case AxisKind::Min:
            return download(expect(
                reduction::reduce_axis<ops::MinOp>(test_device(), {input, layout}, axis, width),
                "min"));
        case AxisKind::Max:
            return download(expect(
                reduction::reduce_axis<ops::MaxOp>(test_device(), {input, layout}, axis, width),
                "max"));
        // The mean leaves the switch because its entry point writes into an output given by the
        // caller instead of returning one, so the buffer has to be allocated first.
        case AxisKind::Mean: break;
    }
    auto output = expect(reduction::alloc_axis_output(test_device(), layout, axis), "output");
    expect_ok(reduction::mean_axis_into(test_device(), {input, layout}, axis,
                                        {output.buffer, output.layout}, width),
              "mean");
    return download(output.buffer);
}

template <class Op>
AxisText reduction_text() {
    return {WgslReduction<Op>::identity, WgslReduction<Op>::combine, "total"};
}

struct AxisCase {
    const char* name;
    // The number of floats uploaded, and the seed for them. It must reach the furthest element the
    // layout touches, and may be far smaller than the shape suggests: rows_broadcast reads 1000
    // rows out of 70 values.
    std::size_t storage;
    Layout<2> layout;
    std::uint32_t width;
};

// The sums fold each lane in blocks of kBlockSteps steps combined pairwise: a line whose lanes
// take at most one block keeps the previous order, a longer one is checked against float64 in
// axis_reduction_test.cpp.
bool sums_keep_their_order(const AxisCase& c, std::size_t axis) {
    // Along axis 1 all `width` lanes share a row, along axis 0 only the tile's height shares a
    // column. With 64 steps to a block, width 256 allows rows of up to 256 * 64 = 16384:
    // c3x16384_one_block still compares its sums, while the 70000 columns of long_rows do not.
    const std::uint32_t lanes = axis == 0 ? reduction::axis0_tile_shape(c.width).y : c.width;
    return c.layout.shape[axis] <= std::size_t{lanes} * reduction::kBlockSteps;
}

class AxisReductionAgainstPrevious : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisReductionAgainstPrevious, SameBitsAlongEitherAxis) {
    const AxisCase& c = GetParam();
    const WebGpuBuffer<float> input =
        upload(awkward_values(c.storage, static_cast<unsigned>(c.storage), true));
    for (std::size_t axis : {0U, 1U}) {
        SCOPED_TRACE(axis);
        using Sum = WgslReduction<ops::SumOp>;
        using Min = WgslReduction<ops::MinOp>;
        using Max = WgslReduction<ops::MaxOp>;
        const bool same_sums = sums_keep_their_order(c, axis);
        if (same_sums) {
            EXPECT_EQ(
                op_bits<Sum>(current_axis_reduction(AxisKind::Sum, input, c.layout, axis, c.width)),
                op_bits<Sum>(previous_axis_reduction<ops::SumOp>(input, c.layout, axis, c.width,
                                                                 reduction_text<ops::SumOp>())));
        }
        // Minimum and maximum are compared at every length, unlike the sums: they select a value
        // and never round, so folding a line in a different grouping does not change the extreme
        // it finds.
        EXPECT_EQ(
            op_bits<Min>(current_axis_reduction(AxisKind::Min, input, c.layout, axis, c.width)),
            op_bits<Min>(previous_axis_reduction<ops::MinOp>(input, c.layout, axis, c.width,
                                                             reduction_text<ops::MinOp>())));
        EXPECT_EQ(
            op_bits<Max>(current_axis_reduction(AxisKind::Max, input, c.layout, axis, c.width)),
            op_bits<Max>(previous_axis_reduction<ops::MaxOp>(input, c.layout, axis, c.width,
                                                             reduction_text<ops::MaxOp>())));
        // The mean is a sum with a division after it, so it is compared under the same limit on
        // length. A line of no elements has no mean, so zero_rows is left out along axis 0; along
        // axis 1 its lines have length 5 and there are simply none of them.
        if (same_sums && c.layout.shape[axis] != 0) {
            EXPECT_EQ(op_bits<Sum>(
                          current_axis_reduction(AxisKind::Mean, input, c.layout, axis, c.width)),
                      op_bits<Sum>(previous_axis_reduction<PreviousMean>(
                          input, c.layout, axis, c.width,
                          {"0.0", "lhs + rhs", "total / {{element}}(axis_len)"})));
        }
    }
}

// Reversed layouts need an offset that keeps every index at 0 or above: c7x20000_reversed reads
// element (i, j) at 139999 - 20000 * i - j, which ends at 0. The odd shapes leave partial tails in
// both directions, and since each case runs along both axes, one layout tests many short lines as
// well as few long ones.
INSTANTIATE_TEST_SUITE_P(
    Layouts, AxisReductionAgainstPrevious,
    ::testing::Values(
        AxisCase{"one", 1, {{1, 1}, {1, 1}, 0}, 256},
        AxisCase{"c15x17", 255, {{15, 17}, {17, 1}, 0}, 256},
        AxisCase{"c17x15_transposed", 255, {{17, 15}, {1, 17}, 0}, 256},
        AxisCase{"c16x16_rows_reversed", 256, {{16, 16}, {-16, 1}, 15 * 16}, 256},
        AxisCase{"c63x65_columns_reversed", 63 * 65, {{63, 65}, {65, -1}, 64}, 256},
        AxisCase{"c65x63_strided", 65 * 63 * 2, {{65, 63}, {126, 2}, 0}, 256},
        AxisCase{"c255x257", 255 * 257, {{255, 257}, {257, 1}, 0}, 256},
        AxisCase{"c257x255_transposed", 257 * 255, {{257, 255}, {1, 257}, 0}, 256},
        AxisCase{"c1000x70", 70000, {{1000, 70}, {70, 1}, 0}, 256},
        AxisCase{"rows_broadcast", 70, {{1000, 70}, {0, 1}, 0}, 256},
        AxisCase{"columns_broadcast", 1000, {{1000, 70}, {1, 0}, 0}, 256},
        AxisCase{"long_rows", 3 * 70000, {{3, 70000}, {70000, 1}, 0}, 256},
        // one block of 64 steps per lane exactly, the longest lines the sums keep their order on
        AxisCase{"c512x3_one_block", 1536, {{512, 3}, {3, 1}, 0}, 256},
        AxisCase{"c3x16384_one_block", 3 * 16384, {{3, 16384}, {16384, 1}, 0}, 256},
        // lines of whole strides of the width, and of whole row groups: no partial tail
        AxisCase{"c512x3_transposed", 1536, {{512, 3}, {1, 512}, 0}, 256},
        AxisCase{"c3x512", 1536, {{3, 512}, {512, 1}, 0}, 256},
        AxisCase{"zero_rows", 1, {{0, 5}, {5, 1}, 0}, 256},
        // many short columns: bands of `width` columns along axis 0, short rows along axis 1
        AxisCase{"c1x70000", 70000, {{1, 70000}, {70000, 1}, 0}, 256},
        AxisCase{"c7x20000_reversed", 140000, {{7, 20000}, {-20000, -1}, 139999}, 256},
        AxisCase{"c9x17000_transposed", 153000, {{9, 17000}, {1, 9}, 0}, 256},
        AxisCase{"c256x16384", 256 * 16384, {{256, 16384}, {16384, 1}, 0}, 256},
        AxisCase{"width16_c300x20", 6000, {{300, 20}, {20, 1}, 0}, 16},
        AxisCase{"width2_c17x15", 255, {{17, 15}, {15, 1}, 0}, 2},
        // more lines than one grid dimension holds
        AxisCase{"width16_many_rows", 210000, {{70000, 3}, {3, 1}, 0}, 16}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvex_webgpu
