// Axis reductions of a rank-2 float32 device array: the sum, minimum, maximum or mean of every
// column (axis 0) or of every row (axis 1), from any strided input layout.
//
// Each call is one compute pass of one kernel: along axis 0 a tiled kernel whose workgroups
// cover bands of adjacent columns (adjacent invocations read adjacent addresses; many short
// columns take bands of `width` columns instead of tile_x), along axis 1 one workgroup per row,
// or for rows of at most `width` elements next_pow2(length) / 8 invocations per row (at least
// one), several rows to a workgroup (same bits, far fewer workgroups). The sums and means fold
// each of a line's lanes in blocks of 64 steps combined pairwise, so that their rounding error
// grows with the logarithm of the line's length; a line of at most 64 steps per lane keeps the
// plain fold. The launch record is the 48-byte
// `AxisReductionMeta` of the host planner, carried in a pooled uniform buffer. Nothing waits for
// the GPU. A reduced extent of 0 yields the operation's identity (0, +inf for the minimum, -inf
// for the maximum); refusing it is the caller's choice (the mean refuses it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "omnar/layout.hpp"
#include "tarvex_core/ops.hpp"
#include "tarvex_core/planning_axis.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::reduction {

namespace ops = tarvex_core::ops;

// The planner's 48-byte record as the axis kernels declare it: `AxisReductionMeta` in the axis
// reductions, `AxisScanMeta` in the scan (the same layout).
constexpr uniform::WgslStruct<4> axis_meta_struct(std::string_view name) {
    using Meta = tarvex_core::AxisReductionMeta;
    return {name, sizeof(Meta),
            std::array{
                uniform::WgslField{"input_shape", "vec2<u32>", offsetof(Meta, input_shape)},
                uniform::WgslField{"input_strides", "vec2<i32>", offsetof(Meta, input_strides)},
                uniform::WgslField{"output_strides", "vec2<i32>", offsetof(Meta, output_strides)},
                uniform::WgslField{"offsets", "vec4<u32>", offsetof(Meta, offsets)}}};
}
inline constexpr uniform::WgslStruct kAxisReductionMetaWgsl = axis_meta_struct("AxisReductionMeta");
inline constexpr uniform::WgslStruct kAxisScanMetaWgsl = axis_meta_struct("AxisScanMeta");

// Op (SumOp, MinOp, MaxOp) along `axis` of `input`: a new C-contiguous
// buffer of the input's shape with the reduced extent set to 1. Dispatch "axis <a> is out of
// bounds for rank-2 reduction" for axis >= 2, then the planner's refusals.
template <ops::ReductionOp Op>
Result<WebGpuBuffer<float>> reduce_axis(const WebGpuDevice& device, DeviceView<2> input,
                                        std::size_t axis, std::uint32_t width);

// The zero-filled C-contiguous output of a reduction of `layout` along `axis`: the input's shape
// with the reduced extent set to 1. Dispatch "axis <a> is out of bounds for rank-2 reduction" for
// axis >= 2; an unrepresentable shape is a mapped layout error.
Result<DeviceArray<2>> alloc_axis_output(const WebGpuDevice& device, const omnar::Layout<2>& layout,
                                         std::size_t axis);

// The mean along `axis` written into `output` (the input's shape with the
// reduced extent set to 1). An empty axis fails with "mean_axis is undefined for empty axis <a>".
Result<void> mean_axis_into(const WebGpuDevice& device, DeviceView<2> input, std::size_t axis,
                            DeviceView<2> output, std::uint32_t width);

// One launch of an axis kernel: the plan's meta in a pooled uniform at binding 0, the input at 1,
// the output at 2, the plan's workgroups spread over a grid the device accepts.
Result<void> dispatch_axis_reduction(const WebGpuDevice& device,
                                     const gpu::ComputePipeline& pipeline,
                                     const WebGpuBuffer<float>& input,
                                     const WebGpuBuffer<float>& output,
                                     const tarvex_core::AxisReductionPlan& plan);

// The axis-0 kernels' workgroup shape: tile_x = min(width, 32) adjacent columns, tile_y = width /
// tile_x row lanes (32 x 8 at width 256).
struct TileShape {
    std::uint32_t x;
    std::uint32_t y;
};
TileShape axis0_tile_shape(std::uint32_t width);

// The kernel a plan runs on. Along axis 0 Tiled, or WideBands for columns of at most `width`
// elements when there are enough of them for kWideBandsMinWorkgroups bands of `width` columns (the
// tiled kernel's arithmetic per column, `width` columns to a workgroup instead of tile_x). Along
// axis 1 ShortLines for rows of at most `width` elements, Parallel (a workgroup per row) beyond.
enum class AxisKernelLayout { Tiled, WideBands, Parallel, ShortLines };
inline constexpr std::uint32_t kWideBandsMinWorkgroups = 64;
AxisKernelLayout axis_kernel_layout(const tarvex_core::AxisReductionMeta& meta,
                                    std::uint32_t width);

// The invocations of one row in the ShortLines kernel of `width`: its next_pow2(axis_len) lanes
// (one for an empty row) held eight to an invocation (fewer at widths below 8), at least one.
std::uint32_t short_line_invocations(std::uint32_t axis_len, std::uint32_t width);

// The workgroups an axis kernel of `width` is launched with: the tiled axis-0 kernels cover
// tile_x lines each (wide bands `width`), the short-lines kernels width / short_line_invocations
// lines each, the parallel kernels one line each. The launchers put this count in place of the
// planner's, which counts blocks of `width` lines.
std::uint32_t axis_launch_workgroups(const tarvex_core::AxisReductionMeta& meta,
                                    std::uint32_t width);

// Dispatch "<name> is undefined for empty axis <axis>" when `extent` is 0.
Result<void> reject_empty_axis(std::size_t extent, std::string_view name, std::size_t axis);

}  // namespace tarvex_webgpu::reduction
