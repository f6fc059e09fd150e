// Planning of the per-axis reduction and scan kernels: operand checks and the 48-byte uniform
// record the WGSL kernels read. Pure host arithmetic; every failure is a Dispatch error, and
// an empty output yields no plan (the caller records no GPU work).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "omnar/layout.hpp"
#include "tarvex_core/error.hpp"

namespace tarvex_core {

// The last four words of the record, offsets.x to offsets.w of the WGSL vec4<u32>.
struct AxisOffsets {
    std::uint32_t input_offset;   // elements
    std::uint32_t output_offset;  // elements
    std::uint32_t axis;           // 0 or 1; a scan adds 2 when it runs from the end of each line
    std::uint32_t line_count;     // the lines reduced (the output length) or scanned
};
static_assert(offsetof(AxisOffsets, output_offset) == 4 && offsetof(AxisOffsets, axis) == 8 &&
              offsetof(AxisOffsets, line_count) == 12);

// Little-endian, written as it stands into a uniform buffer. The WGSL struct has the fields
// input_shape (vec2<u32>), input_strides, output_strides (vec2<i32>) and offsets (vec4<u32>);
// the 8 bytes of padding come from offsets' 16-byte alignment.
struct AxisReductionMeta {
    std::array<std::uint32_t, 2> input_shape;
    std::array<std::int32_t, 2> input_strides;
    std::array<std::int32_t, 2> output_strides;
    std::array<std::uint32_t, 2> padding;
    AxisOffsets offsets;
};
// Same layout and fields.
using AxisScanMeta = AxisReductionMeta;

static_assert(sizeof(AxisReductionMeta) == 48);
static_assert(offsetof(AxisReductionMeta, offsets) == 32 && sizeof(AxisOffsets) == 16);

struct AxisReductionPlan {
    AxisReductionMeta meta;
    // ceil(output length / width): blocks of `width` lines; a GPU launcher whose kernel covers
    // lines otherwise sizes its own grid from the meta.
    std::uint32_t workgroups;
};

// How a scan's workgroups cover its lines. Both layouts combine the same operands in the same
// order (chunks of ceil(len / width) elements), so they give the same bits.
enum class AxisScanLayout : std::uint8_t {
    // `width` lanes share one line: each scans a chunk, one lane forms the chunk prefixes.
    workgroup_per_line,
    // kScanLinesPerWorkgroup lines share one workgroup, each walked by one invocation: many
    // short lines no longer pay a workgroup each.
    invocation_per_line,
};

inline constexpr std::uint32_t kScanLinesPerWorkgroup = 64;

struct AxisScanPlan {
    AxisScanMeta meta;
    std::uint32_t workgroups;  // one per line, or one per kScanLinesPerWorkgroup lines
    AxisScanLayout layout;
};

namespace reduction {

Result<std::optional<AxisReductionPlan>> plan_axis_reduction(
    const omnar::Layout<2>& input, std::size_t input_len, const omnar::Layout<2>& output,
    std::size_t output_len, std::size_t axis, std::uint32_t width, bool same_buffer);

// "reduction block width {} must be a power of two" unless width is a power of two.
Result<void> validate_reduction_width(std::uint32_t width);

}  // namespace reduction

namespace scan {

Result<std::optional<AxisScanPlan>> plan_axis_scan(
    const omnar::Layout<2>& input, std::size_t input_len, const omnar::Layout<2>& output,
    std::size_t output_len, std::size_t axis, bool reverse, std::uint32_t width, bool same_buffer);

}  // namespace scan

}  // namespace tarvex_core
