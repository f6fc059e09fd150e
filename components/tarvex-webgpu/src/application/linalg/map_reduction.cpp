// Map-reductions: preparing the map pass and its second stage, recording both into one
// encoder, and the dot product, trace and L1 and maximum norms built on them (the L2 norm is in
// norm_l2.cpp).
#include "tarvex_webgpu/application/linalg/map_reduction.hpp"

#include <string>

#include "application/linalg/matrix_kernels.hpp"
#include "application/reduction/register_tree.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_webgpu/application/strided/strided.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::map_reduction {

namespace planning = tarvex_core::planning;

namespace {

// One pipeline per operation, shared by its vector and matrix forms.
template <class Op>
struct MapReductionKernel {};

constexpr std::string_view kKernelLabel = "tarvex-map-reduction";
constexpr std::string_view kPassLabel = "tarvex-prepared-map-reduction";
constexpr std::string_view kOneElementOutput =
    "invariant: prepared reduction always owns a 1-element output";

// Invocations per map-pass workgroup; each maps kBlockWidth / kMapLanes elements of its block.
constexpr std::uint32_t kMapLanes = 16;

// Builds the map kernel from two generated fold trees, one inside each invocation and one across
// the workgroup. Both the tree sizes and the cache key come from kBlockWidth, so each workgroup
// reduces one block to one partial.
template <MapReductionOp Op>
Result<gpu::ComputePipeline> map_reduction_pipeline(const WebGpuDevice& device) {
    return pipeline::cached_pipeline(
        device, pipeline::key_of<MapReductionKernel<Op>>(kBlockWidth), kKernelLabel, [] {
            // Leaf j reads the element j * 16 past the invocation's base: j = 0, 1, 2 read base,
            // base + 16, base + 32. An invocation thus steps through the block in strides of
            // kMapLanes instead of taking a contiguous run.
            const std::string lane_tree = reduction::register_tree(
                "lane_total", kBlockWidth / kMapLanes, [](std::uint32_t j) {
                    return base::cat("mapped_or_identity(base + ", j * kMapLanes, "u)");
                });
            // Folds the 16 values of shared_data, one per lane, into the block's total.
            const std::string block_tree = reduction::register_tree(
                "block_total", kMapLanes,
                [](std::uint32_t j) { return base::cat("shared_data[", j, "u]"); });
            // The generated trees are filled first: their own placeholders are filled with the
            // rest.
            return pipeline::fill_template(
                map_reduction_wgsl,
                {{"lane_tree", lane_tree},
                 {"block_tree", block_tree},
                 {"combine_function", reduction::combine_function("f32", Op::combine)},
                 {"meta", strided::meta_wgsl()},
                 {"element", "f32"},
                 {"width", std::to_string(kBlockWidth)},
                 {"lanes", std::to_string(kMapLanes)},
                 {"map", Op::map},
                 {"identity", Op::identity}});
        });
}

}  // namespace

// Packs both operands' layouts into the uniform record, padding shape and strides to the record's
// four axes so that vectors and matrices share one kernel.
template <std::size_t D>
Result<strided::Meta> map_meta(const omnar::Layout<D>& a, const omnar::Layout<D>& b,
                               std::size_t len) {
    strided::Meta meta;
    meta.shape = TRY(strided::pad_shape(a.shape));
    meta.a_strides = TRY(strided::pad_strides(a.strides));
    meta.b_strides = TRY(strided::pad_strides(b.strides));
    meta.out_strides = {1, 1, 1, 1};
    // Slot 3 carries the element count, not an offset, and slot 2 keeps its default. A value that
    // cannot be narrowed to its field fails the whole preparation, with the text beside it naming
    // which one.
    TRY(uniform::narrow({{&meta.offsets[0], a.offset, "input offset"},
                         {&meta.offsets[1], b.offset, "input offset"},
                         {&meta.offsets[3], len, "dispatch size"}}));
    return meta;
}

// The map pass has to be recorded first, because the second stage reads the partials it writes. A
// reduction prepared from an empty input has neither and records nothing.
void PreparedMapReduction::encode(WGPUCommandEncoder encoder) const {
    if (map_pass) map_pass->encode(encoder);
    if (second_stage) second_stage->encode(encoder);
}

Result<void> PreparedMapReduction::dispatch(const WebGpuDevice& device,
                                            std::string_view label) const {
    return pipeline::submit_encoded(device, label,
                                    [this](WGPUCommandEncoder encoder) { encode(encoder); });
}

// Without a second stage the partials buffer is itself the result: it holds either the single
// workgroup's total or the uploaded identity of an empty input.
const WebGpuBuffer<float>& PreparedMapReduction::result() const {
    return second_stage ? second_stage->result() : partials;
}

// Moves the output out, so result() must not be used afterwards. The second stage's last buffer
// holds its final total, hence back().
WebGpuBuffer<float> PreparedMapReduction::into_output() && {
    if (!second_stage) return std::move(partials);
    base::fatal_unless(!second_stage->buffers.empty(), kOneElementOutput);
    return std::move(second_stage->buffers.back());
}

// Checks the operands, then sets up the map pass and, if needed, the fold of its partials, without
// submitting anything. With W = kBlockWidth, a length of 2W + 1 takes 3 workgroups, hence 3
// partials and a second stage; a length of W takes 1 and needs none.
template <MapReductionOp Op, std::size_t D>
Result<PreparedMapReduction> prepare_map_reduction(const WebGpuDevice& device, DeviceView<D> a,
                                                   DeviceView<D> b) {
    auto len = TRY_MAP(a.layout.size(), planning::map_layout_err);
    if (len == 0) {
        // An empty input reduces to the operation's identity, uploaded ready-made, so no pass is
        // needed.
        auto identity = TRY(device.upload_with_hint<float>(std::span(&Op::host_identity, 1),
                                                           PlacementHint::none()));
        return PreparedMapReduction{std::nullopt, std::nullopt, std::nullopt, std::move(identity)};
    }
    // Only b is stretched, to a's shape. It is validated in its broadcast layout because that is
    // the one the kernel walks.
    auto b_broadcast = TRY_MAP(b.layout.broadcast(a.layout.shape), planning::map_layout_err);
    TRY(a.validate());
    TRY(DeviceView<D>{b.buffer, b_broadcast}.validate());

    auto workgroups = TRY(pipeline::workgroups(len, kBlockWidth));
    auto grid = TRY(pipeline::launch_grid(device, workgroups, kMapLanes));
    auto partials = TRY(device.alloc_zeroed_with_hint<float>(workgroups, PlacementHint::none()));
    auto meta = TRY(map_meta(a.layout, b_broadcast, len));
    auto kernel = TRY(map_reduction_pipeline<Op>(device));
    // The record moves into the returned object, which keeps the pooled buffer from being reused
    // while the prepared pass can still be encoded.
    auto uniform = TRY(pool::uniform_record(device, meta));
    const WGPUBindGroupEntry entries[] = {
        pipeline::first_bytes(0, uniform.buffer(), sizeof(strided::Meta)),
        pipeline::whole(1, a.buffer.buffer), pipeline::whole(2, b.buffer.buffer),
        pipeline::whole(3, partials.buffer)};
    auto map_pass =
        TRY(pipeline::prepare_launch(device, std::move(kernel), kKernelLabel, entries, grid));
    map_pass.label = kPassLabel;

    std::optional<reduction::PreparedReduction<float>> second_stage;
    // A single workgroup's partial is already the total. From two on, SecondStage folds the
    // partials, which have been mapped already and must not be mapped again.
    if (workgroups >= 2) {
        auto folded = TRY(reduction::prepare_reduction_with_width<typename Op::SecondStage>(
            device, partials, kBlockWidth));
        second_stage = std::move(folded);
    }
    return PreparedMapReduction{std::move(uniform), std::move(map_pass), std::move(second_stage),
                                std::move(partials)};
}

// The output may be moved out only after dispatch, which encodes from the still intact object.
template <MapReductionOp Op, std::size_t D>
Result<WebGpuBuffer<float>> map_reduction(const WebGpuDevice& device, DeviceView<D> a,
                                          DeviceView<D> b) {
    auto prepared = TRY(prepare_map_reduction<Op>(device, a, b));
    TRY(prepared.dispatch(device, kKernelLabel));
    return std::move(prepared).into_output();
}

Result<WebGpuBuffer<float>> dot(const WebGpuDevice& device, DeviceView<1> a, DeviceView<1> b) {
    // The preparation would broadcast b, so without this check lengths 5 and 1 would be accepted
    // as a product with a repeated element.
    if (a.layout.shape != b.layout.shape) {
        return tarvex_core::dispatch_error(base::cat(
            "dot product shape mismatch: lhs ", linalg::detail::shape_text(a.layout.shape),
            ", rhs ", linalg::detail::shape_text(b.layout.shape)));
    }
    auto prepared = TRY(prepare_map_reduction<DotOp>(device, a, b));
    TRY(prepared.dispatch(device, "tarvex-prepared-dot"));
    return std::move(prepared).into_output();
}

Result<WebGpuBuffer<float>> trace(const WebGpuDevice& device, DeviceView<2> a) {
    const std::size_t n = a.layout.shape[0];
    if (a.layout.shape[1] != n) {
        return tarvex_core::dispatch_error(base::cat("trace requires a square matrix, got shape ",
                                                     linalg::detail::shape_text(a.layout.shape)));
    }
    // Returns before the strides are added, so an empty matrix cannot fail on their sum.
    if (n == 0) {
        const float zero = 0.0F;
        return device.upload_with_hint<float>(std::span(&zero, 1), PlacementHint::none());
    }
    // The diagonal as a vector of the same buffer. Strides within i64 were a precondition of the
    // layout; their sum may still leave it.
    std::int64_t diagonal_stride = 0;
    if (__builtin_add_overflow(a.layout.strides[0], a.layout.strides[1], &diagonal_stride)) {
        return std::unexpected(
            planning::map_layout_err(omnar::OmnarError(omnar::Overflow{"trace diagonal stride"})));
    }
    // Stepping by the sum of both strides moves one row and one column at once: a contiguous 3 x 3
    // matrix has strides 3 and 1, so the view reads elements 0, 4 and 8 from the offset.
    const DeviceView<1> diagonal{a.buffer, {{n}, {diagonal_stride}, a.layout.offset}};
    // The kernel binds two operands, so the diagonal fills both places.
    return map_reduction<TraceOp>(device, diagonal, diagonal);
}

#define TARVEX_MAP_REDUCTION(Op, D)                                                               \
    template Result<PreparedMapReduction> prepare_map_reduction<Op, D>(                           \
        const WebGpuDevice&, DeviceView<D>, DeviceView<D>);                                       \
    template Result<WebGpuBuffer<float>> map_reduction<Op, D>(const WebGpuDevice&, DeviceView<D>, \
                                                              DeviceView<D>);
// The templates are defined in this source file, so each pair used elsewhere needs an entry here.
// TraceOp has only the vector form, since trace passes a diagonal view.
TARVEX_MAP_REDUCTION(DotOp, 1)
TARVEX_MAP_REDUCTION(DotOp, 2)
TARVEX_MAP_REDUCTION(TraceOp, 1)
TARVEX_MAP_REDUCTION(NormL1Op, 1)
TARVEX_MAP_REDUCTION(NormL1Op, 2)
TARVEX_MAP_REDUCTION(NormMaxOp, 1)
TARVEX_MAP_REDUCTION(NormMaxOp, 2)
#undef TARVEX_MAP_REDUCTION

template Result<strided::Meta> map_meta<1>(const omnar::Layout<1>&, const omnar::Layout<1>&,
                                           std::size_t);
template Result<strided::Meta> map_meta<2>(const omnar::Layout<2>&, const omnar::Layout<2>&,
                                           std::size_t);

}  // namespace tarvex_webgpu::map_reduction
