// Axis scan: the inclusive cumulative sum of a rank-2 float32 device array down each column
// (axis 0) or along each row (axis 1), from any strided input layout into a new C-contiguous
// buffer of the same shape.
//
// One pass scans every line. A few long lines take a workgroup each: every lane scans a
// contiguous chunk, one lane turns the chunk totals into exclusive prefixes, every lane adds its
// chunk's prefix. Short lines, or many lines, take one invocation each, which walks the same
// chunks in order with the same additions (so the same bits) instead of paying a workgroup per
// line; the planner chooses. The launch record is the planner's 48-byte `AxisScanMeta` in a
// pooled uniform buffer. Nothing waits for the GPU.
#pragma once

#include <cstddef>
#include <cstdint>

#include "omnar/layout.hpp"
#include "tarvex_core/ops.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::scan {

// The inclusive Op scan (CumSumOp) of `input` along `axis`, walking each
// line backwards (suffix scans) when `reverse`; `width` (a power of two) lanes per line. An input
// without elements returns an empty buffer before anything else is checked, even the axis.
template <tarvex_core::ops::ScanOp Op>
Result<WebGpuBuffer<float>> scan_axis(const WebGpuDevice& device, DeviceView<2> input,
                                      std::size_t axis, bool reverse, std::uint32_t width);

}  // namespace tarvex_webgpu::scan
