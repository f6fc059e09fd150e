// The strided copy: layout checks, narrowing into the Meta record, and its launch.
#include "tarvex_webgpu/application/strided/strided.hpp"

#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::strided {

namespace planning = tarvex_core::planning;

namespace {

// Cache-key tag; with Op and the workgroup size it identifies one compiled copy kernel.
template <class Op>
struct StridedUnaryKernel {};

constexpr std::string_view kStridedUnaryLabel = "tarvex-strided-unary";

// Elements one invocation of the copy covers: enough to spread each index decomposition over
// many elements, few enough that a matrix of 256 x 256 still spans 16 workgroups.
constexpr std::uint32_t kElementsPerInvocation = 16;

}  // namespace

// These hand out the same two texts that the unary kernel below splices in as "meta" and "index",
// so a kernel built from them reads the record in the same form.
std::string_view meta_wgsl() { return strided_meta_wgsl; }
std::string_view index_wgsl() { return strided_index_wgsl; }

// Right-aligns the shape in four slots: {5, 7} becomes {1, 1, 5, 7} and {5} becomes {1, 1, 1, 5}.
// The leading ones leave the element count unchanged. A rank other than 1 or 2 is fatal rather
// than an error result.
Result<std::array<std::uint32_t, 4>> pad_shape(std::span<const std::size_t> shape) {
    base::fatal_unless(shape.size() == 1 || shape.size() == 2,
                       "invariant: strided kernels take rank 1 or 2");
    std::array<std::uint32_t, 4> padded{1, 1, 1, 1};
    // Each row points into padded, which is filled only when narrow runs; padded must stay in
    // place until then.
    std::vector<uniform::Narrowing> rows;
    for (std::size_t k = 0; k < shape.size(); ++k)
        rows.emplace_back(&padded[4 - shape.size() + k], shape[k], "dimension");
    TRY(uniform::narrow(rows));
    return padded;
}

// Aligned like pad_shape, so slot k of both arrays describes the same axis: {7, 1} becomes {0, 0,
// 7, 1}. Zero suits the padded axes, whose extent is 1 and whose index never leaves 0. The fields
// are signed, so negative strides can be represented.
Result<std::array<std::int32_t, 4>> pad_strides(std::span<const std::int64_t> strides) {
    base::fatal_unless(strides.size() == 1 || strides.size() == 2,
                       "invariant: strided kernels take rank 1 or 2");
    std::array<std::int32_t, 4> padded{0, 0, 0, 0};
    std::vector<uniform::Narrowing> rows;
    for (std::size_t k = 0; k < strides.size(); ++k)
        rows.emplace_back(&padded[4 - strides.size() + k], strides[k], "stride");
    TRY(uniform::narrow(rows));
    return padded;
}

template <tarvex_core::ops::UnaryOp Op>
Result<void> unary_elementwise_strided_into(const WebGpuDevice& device, DeviceView<2> in,
                                            DeviceView<2> out, std::uint32_t workgroup_size) {
    // The input is stretched to the output's shape, and the stretched layout is what gets
    // validated against the input buffer: {1, 4} read as {3, 4} repeats its row through a zero
    // stride.
    auto b_layout = TRY_MAP(in.layout.broadcast(out.layout.shape), planning::map_layout_err);
    TRY(DeviceView<2>{in.buffer, b_layout}.validate());
    // A zero stride is fine for reading but not for writing: several elements would land on one
    // location, and parallel invocations would compete for it.
    if (out.layout.has_zero_stride_aliasing()) {
        return tarvex_core::dispatch_error("output layout must not contain zero-stride aliasing");
    }
    TRY(out.validate());
    // Empty outputs leave only after the layout checks, so a bad layout is reported even when
    // there is nothing to copy.
    if (out.layout.shape[0] == 0 || out.layout.shape[1] == 0) return {};
    auto count = TRY_MAP(out.layout.size(), planning::map_layout_err);

    Meta meta;
    meta.shape = TRY(pad_shape(out.layout.shape));
    meta.a_strides = TRY(pad_strides(b_layout.strides));
    meta.out_strides = TRY(pad_strides(out.layout.strides));
    TRY(uniform::narrow({{&meta.offsets[0], b_layout.offset, "input offset"},
                         {&meta.offsets[2], out.layout.offset, "output offset"},
                         {&meta.offsets[3], count, "dispatch size"}}));
    // Taken back from the record, so the dispatch below is computed from the very count the shader
    // is given, already known to fit 32 bits.
    const std::uint32_t narrowed_count = meta.offsets[3];

    auto kernel = TRY(pipeline::cached_pipeline(
        device, pipeline::key_of<StridedUnaryKernel<Op>>(workgroup_size), kStridedUnaryLabel, [&] {
            const std::string size = std::to_string(workgroup_size);
            // The shader and the invocation count below must use the same constant; if they
            // differed, elements would be skipped or invocations wasted.
            const std::string per_invocation = std::to_string(kElementsPerInvocation);
            return pipeline::fill_template(strided_unary_wgsl,
                                           {{"meta", strided_meta_wgsl},
                                            {"element", "f32"},
                                            {"workgroup_size", size},
                                            {"index", strided_index_wgsl},
                                            {"elements_per_invocation", per_invocation},
                                            {"expression", WgslExpression<Op>::text}});
        }));
    // Division rounded up: 100 elements give 6 full invocations and a remainder of 4, so 7 in all.
    // Adding 15 before dividing could wrap for a count near the 32-bit limit.
    const std::uint32_t invocations = narrowed_count / kElementsPerInvocation +
                                      (narrowed_count % kElementsPerInvocation != 0 ? 1 : 0);
    return encode_strided(device, kernel, meta, {&in.buffer.buffer, &out.buffer.buffer},
                          invocations, workgroup_size, kStridedUnaryLabel);
}

template Result<void> unary_elementwise_strided_into<tarvex_core::ops::IdentityOp>(
    const WebGpuDevice&, DeviceView<2>, DeviceView<2>, std::uint32_t);

// Shared launch step for kernels that take a Meta at binding 0 and storage buffers from binding 1
// in list order. Here count means invocations, not elements.
Result<void> encode_strided(const WebGpuDevice& device, const gpu::ComputePipeline& kernel,
                            const Meta& meta, std::initializer_list<const gpu::Buffer*> buffers,
                            std::uint32_t count, std::uint32_t workgroup_size,
                            std::string_view label) {
    auto groups = TRY(pipeline::workgroups(count, workgroup_size));
    auto grid = TRY(pipeline::launch_grid(device, groups, workgroup_size));

    // Every buffer's actual size is checked before a uniform record is taken, so an oversized
    // binding comes back as an error result and nothing is submitted.
    for (const gpu::Buffer* buffer : buffers) {
        if (auto fits = pipeline::check_binding_size(
                device, driver::call(wgpuBufferGetSize, buffer->get()), false);
            !fits)
            return fits;
    }
    auto guard = TRY(pool::uniform_record(device, meta));

    std::vector<WGPUBindGroupEntry> entries;
    entries.reserve(buffers.size() + 1);
    entries.push_back(pipeline::first_bytes(0, guard.buffer(), sizeof(Meta)));
    // The order of the list is the binding order: the unary copy passes input then output, which
    // become bindings 1 and 2.
    std::uint32_t binding = 1;
    for (const gpu::Buffer* buffer : buffers)
        entries.push_back(pipeline::whole(binding++, *buffer));
    return pipeline::submit_compute_pass(device, kernel, label, entries, grid);
}

}  // namespace tarvex_webgpu::strided
