// Preparing, recording and submitting a full reduction, and the one-call form.
#include <algorithm>
#include <string>
#include <vector>

#include "application/reduction/chain.hpp"
#include "application/reduction/register_tree.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/planning_axis.hpp"
#include "tarvex_webgpu/application/reduction/prepared.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::reduction {

namespace {

// Kernel identities of the cache key: one type per (kernel, operation).
template <class Op>
struct PassKernel {};
template <class Op>
struct FinalKernel {};

constexpr std::string_view kPassLabel = "tarvex-reduction";
constexpr std::string_view kFinalLabel = "tarvex-reduction-final";
constexpr std::string_view kPreparedLabel = "tarvex-prepared-reduction";
constexpr std::string_view kPassEncodeLabel = "tarvex-prepared-reduction-pass";
constexpr std::string_view kOneElementOutput =
    "invariant: prepared reduction always owns a 1-element output";

// Blocks per workgroup of the pass kernel: a workgroup of 256 invocations, never less than a block.
std::uint32_t blocks_per_workgroup(std::uint32_t width) {
    // Width 256 has 8 lanes, so 32 blocks share a workgroup; at width 16384 the 512 lanes make the
    // quotient 0, and the max keeps one block.
    return std::max<std::uint32_t>(1, 256 / lanes_per_block(width));
}

template <class Op>
constexpr CombineText combine_text_of{WgslReduction<Op>::identity, WgslReduction<Op>::combine};

template <class Op>
std::string whole_buffer_pass_text(std::uint32_t width) {
    return pass_kernel_text(width, combine_text_of<Op>, whole_buffer_source());
}

template <class Op>
std::string plain_final_text(std::uint32_t width) {
    return final_kernel_text(width, combine_text_of<Op>, FinalEnding{});
}

template <class Kernel>
Result<gpu::ComputePipeline> kernel_pipeline(const WebGpuDevice& device, std::string_view label,
                                             std::uint32_t width,
                                             std::string (*text)(std::uint32_t)) {
    // The key holds just Kernel and the width, so the text must depend on nothing else: two texts
    // under one key would share a pipeline.
    return pipeline::cached_pipeline(device, pipeline::key_of<Kernel>(width), label,
                                     [&] { return text(width); });
}

// Width 1 passes the power-of-two test but an ordinary pass of it would not shrink its input.
Result<void> validate_width(std::uint32_t width) {
    TRY(tarvex_core::reduction::validate_reduction_width(width));
    // With width 1 prepare_passes would never finish counting its steps for two or more elements:
    // the capacity is 1 and m / 1 leaves m unchanged.
    if (width < 2)
        return tarvex_core::dispatch_error(
            base::cat("reduction block width ", width, " must be at least 2"));
    return {};
}

}  // namespace

std::string_view whole_buffer_source() { return reduction_source_wgsl; }

// The pass kernel: each lane's registers, then one invocation per block over the lanes.
std::string pass_kernel_text(std::uint32_t width, const CombineText& op, std::string_view source) {
    const std::uint32_t lanes = lanes_per_block(width);
    const std::uint32_t blocks = blocks_per_workgroup(width);
    const std::string lane_step = std::to_string(lanes);
    // A lane's values lie `lanes` apart: width 32 has 8 lanes of 4 values, at offsets 0, 8, 16 and
    // 24 from `base`. This walks strides 16 and 8 of the halving tree; block_tree then combines
    // the 8 lanes over strides 4, 2 and 1.
    const std::string lane_tree = register_tree("lane_total", width / lanes, [&](std::uint32_t j) {
        return base::cat("element_or_identity(base + ", j * lanes, "u, n)");
    });
    const std::string block_tree = shared_tree(lanes, "shared_data", "first");
    // The source carries placeholders of its own, so it is filled first.
    return pipeline::fill_template(reduction_pass_wgsl,
                                   {{"source", source},
                                    {"lane_tree", lane_tree},
                                    {"block_tree", block_tree},
                                    {"combine_function", combine_function("f32", op.combine)},
                                    {"element", "f32"},
                                    {"identity", op.identity},
                                    {"width", std::to_string(width)},
                                    {"lanes", lane_step},
                                    {"blocks", std::to_string(blocks)},
                                    {"workgroup_size", std::to_string(lanes * blocks)}});
}

// The final kernel: chains_per_invocation(width) folds per invocation, then the same two-stage
// tree.
std::string final_kernel_text(std::uint32_t width, const CombineText& op,
                              const FinalEnding& ending) {
    // Width 256 gives 8 chains and 32 holders. An invocation's chains lie 32 lanes apart (offsets
    // 0, 32, ..., 224); chain_tree joins them, then shared_tree joins the 32 holders. For widths
    // up to 8 there is one holder, and the shared tree just passes its value on.
    const std::uint32_t chains = chains_per_invocation(width);
    const std::uint32_t holders = width / chains;
    const auto lane_index = [&](std::uint32_t c) {
        return base::cat("row + t + ", c * holders, "u, n");
    };
    // fold_chains and fold_tail write the same step with different functions: `combine_element`
    // tests no bounds, so it needs a row known to be full, while `fold` can take a partial one.
    return pipeline::fill_template(
        reduction_final_wgsl,
        {{"declarations", ending.declarations},
         {"epilogue", ending.epilogue},
         {"finish", ending.finish},
         {"declare_chains", declare_chains(chains, op.identity)},
         {"fold_chains", fold_chains(chains, "combine_element", lane_index)},
         {"fold_tail", fold_chains(chains, "fold", lane_index)},
         {"lane_tree", chain_tree(chains)},
         {"block_tree", shared_tree(holders, "shared_data", "0u")},
         {"combine_function", combine_function("f32", op.combine)},
         {"element", "f32"},
         {"width", std::to_string(width)},
         {"chains", std::to_string(chains)},
         {"holders", std::to_string(holders)}});
}

template <ops::ReductionOp Op>
Result<gpu::ComputePipeline> whole_buffer_pass_pipeline(const WebGpuDevice& device,
                                                        std::uint32_t width) {
    return kernel_pipeline<PassKernel<Op>>(device, kPassLabel, width, &whole_buffer_pass_text<Op>);
}

Result<pipeline::Grid> block_pass_grid(const WebGpuDevice& device, std::uint32_t blocks,
                                       std::uint32_t width) {
    const std::uint32_t per_group = blocks_per_workgroup(width);
    // Rounds up without adding first, which could overflow: at width 256, 33 blocks need 2
    // workgroups of 32 blocks.
    const std::uint32_t launched = blocks / per_group + (blocks % per_group != 0 ? 1 : 0);
    // The last argument must equal the workgroup size that pass_kernel_text writes into the
    // shader; both come from the same two helpers.
    return pipeline::launch_grid(device, launched, lanes_per_block(width) * per_group);
}

Result<void> prepare_passes(const WebGpuDevice& device, const gpu::ComputePipeline& pass_kernel,
                            const gpu::ComputePipeline& final_kernel, const gpu::Buffer& source,
                            std::size_t len, std::uint32_t width,
                            std::span<const WGPUBindGroupEntry> final_bindings,
                            PreparedReduction<float>& prepared) {
    // 64 bits, because the square overflows 32 bits from width 65536 on.
    const std::uint64_t final_capacity = std::uint64_t{width} * width;
    std::size_t steps = 1;
    // The count has to shrink m just as the loop below does, or that loop would stop before the
    // final pass. At width 256, 1000000 elements exceed the capacity of 65536, a block pass leaves
    // 3907, and steps is 2.
    for (std::size_t m = len; m > final_capacity; m = m / width + (m % width != 0 ? 1 : 0)) ++steps;
    prepared.passes.reserve(prepared.passes.size() + steps);
    prepared.buffers.reserve(prepared.buffers.size() + steps);

    gpu::Buffer from = source;
    for (std::size_t m = len, step = 0; step < steps; ++step) {
        const bool ordinary = m > final_capacity;
        // `groups` is the length of the output: one value per block, or the single total. For a
        // block pass it is also the number of blocks to launch.
        const std::uint32_t groups = ordinary ? TRY(pipeline::workgroups(m, width)) : 1;
        // The final pass is one workgroup of width / chains invocations, the `holders` of its
        // kernel's text.
        auto grid = TRY(ordinary ? block_pass_grid(device, groups, width)
                                 : pipeline::launch_grid(device, 1,
                                                         width / chains_per_invocation(width)));
        auto output = TRY(device.alloc_zeroed_with_hint<float>(groups, PlacementHint::none()));

        // The kernels take their length from the binding: bind exactly the source's elements.
        std::vector<WGPUBindGroupEntry> entries = {
            pipeline::first_bytes(0, from, m * sizeof(float)), pipeline::whole(1, output.buffer)};
        // These stand beside bindings 0 and 1, so their entries must use other numbers.
        if (!ordinary) entries.insert(entries.end(), final_bindings.begin(), final_bindings.end());
        auto pass = TRY(pipeline::prepare_launch(device, ordinary ? pass_kernel : final_kernel,
                                                 kPreparedLabel, entries, grid));
        pass.label = kPassEncodeLabel;

        // `from` and `m` have to be taken before `output` is moved away; they make this pass's
        // output the next one's input.
        from = output.buffer;
        m = output.len;
        prepared.passes.push_back(std::move(pass));
        // The final output is pushed last, which is why encode and result() use buffers.back().
        prepared.buffers.push_back(std::move(output));
    }
    return {};
}

template <DeviceElement T>
void PreparedReduction<T>::encode(WGPUCommandEncoder encoder) const {
    // Set for a one-element input, whose element is the result, so no pass is needed. The copy is
    // a GPU command and reads what the input holds when the commands run, not at preparation. An
    // empty input has neither source nor passes and records nothing.
    if (copy_source) {
        base::fatal_unless(!buffers.empty(), kOneElementOutput);
        driver::call(wgpuCommandEncoderCopyBufferToBuffer, encoder, copy_source->get(), 0,
                     buffers.back().buffer.get(), 0, sizeof(T));
        return;
    }
    // In the order prepared, because each pass after the first reads the output of the one before.
    for (const pipeline::Launch& pass : passes) pass.encode(encoder);
}

template <DeviceElement T>
Result<void> PreparedReduction<T>::dispatch(const WebGpuDevice& device) const {
    return pipeline::submit_encoded(device, kPreparedLabel,
                                    [this](WGPUCommandEncoder encoder) { encode(encoder); });
}

template <DeviceElement T>
const WebGpuBuffer<T>& PreparedReduction<T>::result() const {
    // The last buffer is the output. Until the recorded commands have run it holds zeros, except
    // for an empty input, whose value is uploaded during preparation.
    base::fatal_unless(!buffers.empty(), kOneElementOutput);
    return buffers.back();
}

template struct PreparedReduction<float>;

template <ops::ReductionOp Op>
Result<PreparedReduction<float>> prepare_reduction_with_width(const WebGpuDevice& device,
                                                              const WebGpuBuffer<float>& input,
                                                              std::uint32_t width) {
    // Checked first, so a bad width is refused for short inputs too, which use no kernel.
    TRY(validate_width(width));
    PreparedReduction<float> prepared;
    if (input.len <= 1) {
        // Nothing is combined for zero or one element, so no pipeline is built. An empty input
        // gets `empty_result` at once; one element gets a zeroed output that encode fills.
        const float empty = WgslReduction<Op>::empty_result;
        auto output =
            TRY(input.len == 0
                    ? device.upload_with_hint<float>(std::span(&empty, 1), PlacementHint::none())
                    : device.alloc_zeroed_with_hint<float>(1, PlacementHint::none()));
        prepared.buffers.push_back(std::move(output));
        if (input.len == 1) prepared.copy_source = input.buffer;
        return prepared;
    }

    auto pass_kernel = TRY(whole_buffer_pass_pipeline<Op>(device, width));
    auto final_kernel =
        TRY(kernel_pipeline<FinalKernel<Op>>(device, kFinalLabel, width, &plain_final_text<Op>));
    // The plain final text has no added declarations, hence no extra bindings.
    TRY(prepare_passes(device, pass_kernel, final_kernel, input.buffer, input.len, width, {},
                       prepared));
    return prepared;
}

template <ops::ReductionOp Op>
Result<WebGpuBuffer<float>> reduction_with_width(const WebGpuDevice& device,
                                                 const WebGpuBuffer<float>& input,
                                                 std::uint32_t width) {
    auto prepared = TRY(prepare_reduction_with_width<Op>(device, input, width));
    TRY(prepared.dispatch(device));
    // back() on an empty vector is undefined, hence the check. The output is moved out, and the
    // passes and intermediate buffers go with `prepared`.
    base::fatal_unless(!prepared.buffers.empty(), kOneElementOutput);
    return std::move(prepared.buffers.back());
}

// The templates are defined in this source file, so callers elsewhere can link just to the
// operations instantiated here; a new operation needs its own line.
#define TARVEX_REDUCTION(Op)                                                         \
    template Result<gpu::ComputePipeline> whole_buffer_pass_pipeline<ops::Op>(       \
        const WebGpuDevice&, std::uint32_t);                                         \
    template Result<PreparedReduction<float>> prepare_reduction_with_width<ops::Op>( \
        const WebGpuDevice&, const WebGpuBuffer<float>&, std::uint32_t);             \
    template Result<WebGpuBuffer<float>> reduction_with_width<ops::Op>(              \
        const WebGpuDevice&, const WebGpuBuffer<float>&, std::uint32_t);
TARVEX_REDUCTION(SumOp)
TARVEX_REDUCTION(MinOp)
TARVEX_REDUCTION(MaxOp)
#undef TARVEX_REDUCTION

}  // namespace tarvex_webgpu::reduction
