// The axis scan: output allocation, planning and the one-pass launch.
#include "tarvex_webgpu/application/scan/scan.hpp"

#include <string>

#include "base/expected.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_core/planning_axis.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::scan {

namespace {

// Tag for pipeline::key_of: together with Op and the width it names one cached pipeline, so
// operators do not share an entry.
template <class Op>
struct AxisScanKernel {};
// A tag of its own for the second layout. With the same Op and width under one tag, the two
// layouts would share a key, and a lookup could hand back the pipeline built from the other WGSL
// text.
template <class Op>
struct AxisScanLinesKernel {};

constexpr std::string_view kLabel = "tarvex-axis-scan";
constexpr std::string_view kLinesLabel = "tarvex-axis-scan-lines";

// Fills either scan template from one substitution list, so both layouts share the walk code and
// the operator's identity and combine texts. The width is written into the shader as a literal,
// which is why scan_launch also puts it into the cache key.
template <class Op>
std::string scan_text(std::string_view wgsl, std::uint32_t width) {
    return pipeline::fill_template(
        wgsl, {{"walk", axis_scan_walk_wgsl},
               {"element", "f32"},
               {"width", std::to_string(width)},
               {"lines_per_workgroup", std::to_string(tarvex_core::kScanLinesPerWorkgroup)},
               {"identity", WgslScan<Op>::identity},
               {"combine", WgslScan<Op>::combine}});
}

// The kernel of the plan's layout, its label and its grid: a workgroup per line, or
// kScanLinesPerWorkgroup lines per workgroup. Both walk the grid's rows, so the line count is
// limited only by the grid's shape and the 32-bit invocation index.
struct ScanLaunch {
    gpu::ComputePipeline kernel;
    std::string_view label;
    pipeline::Grid grid;
};

template <class Op>
Result<ScanLaunch> scan_launch(const WebGpuDevice& device, const tarvex_core::AxisScanPlan& plan,
                               std::uint32_t width) {
    if (plan.layout == tarvex_core::AxisScanLayout::workgroup_per_line) {
        auto kernel = TRY(pipeline::cached_pipeline(
            device, pipeline::key_of<AxisScanKernel<Op>>(width), kLabel,
            [&] { return scan_text<Op>(axis_scan_wgsl, width); }));
        auto grid = TRY(pipeline::launch_grid(device, plan.workgroups, 1));
        return ScanLaunch{std::move(kernel), kLabel, grid};
    }
    auto kernel = TRY(pipeline::cached_pipeline(
        device, pipeline::key_of<AxisScanLinesKernel<Op>>(width), kLinesLabel,
        [&] { return scan_text<Op>(axis_scan_lines_wgsl, width); }));
    // The constant passed here is the one scan_text writes as lines_per_workgroup. Grid and shader
    // must agree on it, so change it at its definition and not in one of the two places.
    auto grid =
        TRY(pipeline::launch_grid(device, plan.workgroups, tarvex_core::kScanLinesPerWorkgroup));
    return ScanLaunch{std::move(kernel), kLinesLabel, grid};
}

// Plans and records the scan of `input` into `output`.
template <class Op>
Result<void> scan_axis_into(const WebGpuDevice& device, DeviceView<2> input, std::size_t axis,
                            bool reverse, std::uint32_t width, DeviceView<2> output) {
    // Planning comes first: it sees both layouts, both buffer lengths and whether the buffers are
    // the same, and a refusal leaves before a pipeline or a uniform record is made.
    auto plan = TRY(tarvex_core::scan::plan_axis_scan(input.layout, input.buffer.len, output.layout,
                                                      output.buffer.len, axis, reverse, width,
                                                      same_buffer(input.buffer, output.buffer)));
    // An empty plan is success with nothing to run; the output keeps what it held, which is zeros
    // when scan_axis allocated it.
    if (!plan) return {};
    auto launch = TRY(scan_launch<Op>(device, *plan, width));
    // The guard stays in scope until the pass is submitted, because binding 0 below refers to its
    // buffer.
    auto guard = TRY(pool::uniform_record(device, (plan)->meta));
    const WGPUBindGroupEntry entries[] = {
        pipeline::first_bytes(0, guard.buffer(), sizeof((plan)->meta)),
        pipeline::whole(1, input.buffer.buffer), pipeline::whole(2, output.buffer.buffer)};
    return pipeline::submit_compute_pass(device, launch.kernel, launch.label, entries,
                                         launch.grid);
}

}  // namespace

// The result has the input's shape but is always row-major and starts at offset 0, whatever
// strides or offset the input view has.
template <tarvex_core::ops::ScanOp Op>
Result<WebGpuBuffer<float>> scan_axis(const WebGpuDevice& device, DeviceView<2> input,
                                      std::size_t axis, bool reverse, std::uint32_t width) {
    const auto& layout = input.layout;
    // An empty input returns a zero-length buffer before any planning, so axis and width are not
    // checked on this path: shape {0, 5} succeeds with whatever axis is given.
    if (layout.shape[0] == 0 || layout.shape[1] == 0)
        return device.alloc_zeroed_with_hint<float>(0, PlacementHint::none());
    auto count = TRY_MAP(layout.size(), tarvex_core::planning::map_layout_err);
    auto output = TRY(device.alloc_zeroed_with_hint<float>(count, PlacementHint::none()));
    // The layout is rebuilt from the shape alone and so drops the input's strides: a transposed 3
    // x 4 view still gets 12 elements laid out row after row.
    auto output_layout = TRY_MAP(omnar::Layout<2>::c_contiguous(layout.shape),
                                 tarvex_core::planning::map_layout_err);
    TRY(scan_axis_into<Op>(device, input, axis, reverse, width, {output, output_layout}));
    return output;
}

// The template's body is in this source file, so callers elsewhere can link only the operators
// instantiated here. Another operator needs its own instantiation, and a WgslScan with identity
// and combine texts.
template Result<WebGpuBuffer<float>> scan_axis<tarvex_core::ops::CumSumOp>(const WebGpuDevice&,
                                                                           DeviceView<2>,
                                                                           std::size_t, bool,
                                                                           std::uint32_t);

}  // namespace tarvex_webgpu::scan
