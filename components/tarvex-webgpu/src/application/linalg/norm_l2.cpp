// The L2 norm: a block pass over the squares of x (read once, through its layout), the full
// reduction's chain over the block sums, and a final pass that takes the square root and, only
// where the plain sum of squares overflowed or underflowed, recomputes the norm scaled.
#include <string>

#include "application/reduction/block_stack.hpp"
#include "application/reduction/chain.hpp"
#include "application/reduction/register_tree.hpp"
#include "base/expected.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_webgpu/application/linalg/map_reduction.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::map_reduction {

namespace planning = tarvex_core::planning;

namespace {

struct SquaresKernel {};
struct NormFinalKernel {};

constexpr std::string_view kSquaresLabel = "tarvex-norm-l2-squares";
constexpr std::string_view kFinalLabel = "tarvex-norm-l2-final";
constexpr std::string_view kEncoderLabel = "tarvex-prepared-l2-norm";

// The sums of squares add as the map-reduction's DotOp does, so the bits are those of the dot of
// x with itself.
constexpr reduction::CombineText kSum{DotOp::identity, DotOp::combine};

std::string x_source(std::uint32_t binding) {
    return pipeline::fill_template(
        norm_l2_source_wgsl,
        {{"meta", strided::meta_wgsl()}, {"x_binding", std::to_string(binding)}});
}

Result<gpu::ComputePipeline> squares_pipeline(const WebGpuDevice& device) {
    return pipeline::cached_pipeline(
        device, pipeline::key_of<SquaresKernel>(kBlockWidth), kSquaresLabel, [] {
            const std::string source =
                pipeline::fill_template(norm_l2_squares_wgsl, {{"x_source", x_source(0)}});
            return reduction::pass_kernel_text(kBlockWidth, kSum, source);
        });
}

// The scaled fallback runs in the final pass's one workgroup: its invocations each fold a strided
// share of x in blocks combined pairwise, and the halving tree over them adds their sums. Its
// blocks are short: speed matters less there than the last ulp.
constexpr std::uint32_t kScaledBlockSteps = 4;

Result<gpu::ComputePipeline> final_pipeline(const WebGpuDevice& device) {
    return pipeline::cached_pipeline(
        device, pipeline::key_of<NormFinalKernel>(kBlockWidth), kFinalLabel, [] {
            const std::uint32_t holders =
                kBlockWidth / reduction::chains_per_invocation(kBlockWidth);
            const reduction::BlockStack stack{
                1, reduction::block_stack_levels(1, kScaledBlockSteps), DotOp::identity};
            const std::string declarations = pipeline::fill_some(
                norm_l2_scaled_wgsl,
                {{"x_source", x_source(3)},
                 {"declare_stack", stack.declare()},
                 {"push_block", stack.push()},
                 {"block_mask", std::to_string(kScaledBlockSteps - 1)},
                 {"collapse", stack.collapse()},
                 {"sum_tree", reduction::shared_tree(holders, "scaled_sum_of", "0u")}});
            return reduction::final_kernel_text(
                kBlockWidth, kSum, {declarations, "plain_norm", "    scaled_norm_if_needed(t);"});
        });
}

// The squares pass: blocks of kBlockWidth elements, each summed by the halving tree.
Result<pipeline::Launch> prepare_squares(const WebGpuDevice& device, const gpu::Buffer& x,
                                         pool::UniformGuard uniform, std::uint32_t blocks,
                                         const WebGpuBuffer<float>& partials) {
    auto kernel = TRY(squares_pipeline(device));
    auto grid = TRY(reduction::block_pass_grid(device, blocks, kBlockWidth));
    const WGPUBindGroupEntry entries[] = {
        pipeline::whole(0, x), pipeline::whole(1, partials.buffer),
        pipeline::first_bytes(2, uniform.buffer(), sizeof(strided::Meta))};
    auto launch = TRY(pipeline::prepare_launch(device, std::move(kernel), kSquaresLabel, entries,
                                               grid, std::move(uniform)));
    return launch;
}

}  // namespace

Result<void> PreparedL2Norm::dispatch(const WebGpuDevice& device) const {
    return pipeline::submit_encoded(device, kEncoderLabel, [this](WGPUCommandEncoder encoder) {
        if (squares) squares->encode(encoder);
        chain.encode(encoder);
    });
}

template <std::size_t D>
Result<PreparedL2Norm> prepare_norm_l2(const WebGpuDevice& device, DeviceView<D> x) {
    auto len = TRY_MAP(x.layout.size(), planning::map_layout_err);
    PreparedL2Norm prepared;
    if (len == 0) {
        const float zero = 0.0F;
        auto output =
            TRY(device.upload_with_hint<float>(std::span(&zero, 1), PlacementHint::none()));
        prepared.chain.buffers.push_back(std::move(output));
        return prepared;
    }
    TRY(x.validate());
    auto blocks = TRY(pipeline::workgroups(len, kBlockWidth));
    auto partials = TRY(device.alloc_zeroed_with_hint<float>(blocks, PlacementHint::none()));
    auto meta = TRY(map_meta(x.layout, x.layout, len));
    auto uniform = TRY(pool::uniform_record(device, meta));
    const gpu::Buffer meta_buffer = uniform.buffer();
    prepared.squares =
        TRY(prepare_squares(device, x.buffer.buffer, std::move(uniform), blocks, partials));

    // The chain folds the partials with the full reduction's sum passes; its final pass reads x
    // again only when it rescales.
    auto pass_kernel =
        TRY(reduction::whole_buffer_pass_pipeline<DotOp::SecondStage>(device, kBlockWidth));
    auto final_kernel = TRY(final_pipeline(device));
    const WGPUBindGroupEntry final_bindings[] = {
        pipeline::first_bytes(2, meta_buffer, sizeof(strided::Meta)),
        pipeline::whole(3, x.buffer.buffer)};
    TRY(reduction::prepare_passes(device, pass_kernel, final_kernel, partials.buffer, partials.len,
                                  kBlockWidth, final_bindings, prepared.chain));
    // The chain's passes read the record too: it returns to its pool after the last of them.
    for (pipeline::Launch& pass : prepared.chain.passes) pass.uniform = prepared.squares->uniform;
    prepared.partials = std::move(partials);
    return prepared;
}

template <std::size_t D>
Result<WebGpuBuffer<float>> norm_l2(const WebGpuDevice& device, DeviceView<D> x) {
    auto prepared = TRY(prepare_norm_l2(device, x));
    TRY(prepared.dispatch(device));
    return prepared.chain.result();
}

template Result<PreparedL2Norm> prepare_norm_l2<1>(const WebGpuDevice&, DeviceView<1>);
template Result<PreparedL2Norm> prepare_norm_l2<2>(const WebGpuDevice&, DeviceView<2>);
template Result<WebGpuBuffer<float>> norm_l2<1>(const WebGpuDevice&, DeviceView<1>);
template Result<WebGpuBuffer<float>> norm_l2<2>(const WebGpuDevice&, DeviceView<2>);

}  // namespace tarvex_webgpu::map_reduction
