/*
 * Checks the operands of rank-2 axis reductions and scans, then packs their shape, strides and
 * offsets into 32-bit metadata with a workgroup count. Both planners test width, axis, shape and
 * aliasing before storage, and narrow the numbers last; the first failure is the one returned. An
 * empty output is a success that carries no plan.
 */
#include "tarvex_core/planning_axis.hpp"

#include <tuple>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/planning.hpp"

namespace tarvex_core {

namespace {

using base::cat;
using omnar::list_form;

// Clearing the lowest set bit leaves zero only if it was the sole one: 8 & 7 is 0, 6 & 5 is 4.
// Zero would pass that test as well, so it is excluded first.
bool is_power_of_two(std::uint32_t width) { return width != 0 && (width & (width - 1)) == 0; }

// The storage checks of both operands, then the output's element count.
Result<std::size_t> checked_output_size(const omnar::Layout<2>& input, std::size_t input_len,
                                        const omnar::Layout<2>& output, std::size_t output_len) {
    // The input is validated first, so its error is the one reported when both layouts overrun
    // their storage.
    TRY_MAP(input.validate(input_len), planning::map_layout_err);
    TRY_MAP(output.validate(output_len), planning::map_layout_err);
    auto size = TRY_MAP(output.size(), planning::map_layout_err);
    return size;
}

// The eight narrowings both records share, in their fixed order.
Result<AxisReductionMeta> narrow_operands(const omnar::Layout<2>& input,
                                          const omnar::Layout<2>& output) {
    // The axis and line_count offsets stay for the calling planner to fill, since reduction and
    // scan store different values there.
    AxisReductionMeta meta{};
    // Only the input shape is recorded; the planners have already tied the output shape to it.
    const std::pair<std::uint64_t, const char*> unsigned_fields[] = {
        {input.shape[0], "input rows"}, {input.shape[1], "input columns"}};
    for (std::size_t i = 0; i < 2; ++i) {
        auto v = TRY(planning::to_u32(unsigned_fields[i].first, unsigned_fields[i].second));
        meta.input_shape[i] = v;
    }
    // Each entry points at its slot in the local meta, so the loop writes straight into the
    // record. Strides go through the signed check because they may be negative.
    const std::tuple<std::int64_t, const char*, std::int32_t*> signed_fields[] = {
        {input.strides[0], "input row stride", &meta.input_strides[0]},
        {input.strides[1], "input column stride", &meta.input_strides[1]},
        {output.strides[0], "output row stride", &meta.output_strides[0]},
        {output.strides[1], "output column stride", &meta.output_strides[1]},
    };
    for (const auto& [value, label, slot] : signed_fields) {
        auto v = TRY(planning::to_i32(value, label));
        *slot = v;
    }
    auto in_offset = TRY(planning::to_u32(input.offset, "input offset"));
    auto out_offset = TRY(planning::to_u32(output.offset, "output offset"));
    meta.offsets.input_offset = in_offset;
    meta.offsets.output_offset = out_offset;
    return meta;
}

}  // namespace

namespace reduction {

Result<void> validate_reduction_width(std::uint32_t width) {
    if (!is_power_of_two(width))
        return dispatch_error(cat("reduction block width ", width, " must be a power of two"));
    return {};
}

Result<std::optional<AxisReductionPlan>> plan_axis_reduction(
    const omnar::Layout<2>& input, std::size_t input_len, const omnar::Layout<2>& output,
    std::size_t output_len, std::size_t axis, std::uint32_t width, bool same_buffer) {
    TRY(validate_reduction_width(width));
    if (axis >= 2)
        return dispatch_error(cat("axis ", axis, " is out of bounds for rank-2 reduction"));
    // The axis is known to be 0 or 1 here, so indexing is in range. Input [4, 6] must give [4, 1]
    // on axis 1 and [1, 6] on axis 0.
    auto expected_shape = input.shape;
    expected_shape[axis] = 1;
    if (output.shape != expected_shape) {
        return dispatch_error(cat("axis reduction output shape mismatch: input ",
                                  list_form(input.dims()), ", axis ", axis, ", out ",
                                  list_form(output.dims())));
    }
    if (same_buffer)
        return dispatch_error("axis reduction output buffer must not alias input buffer");
    if (output.has_zero_stride_aliasing()) {
        return dispatch_error("axis reduction output layout must not contain zero-stride aliasing");
    }
    auto length = TRY(checked_output_size(input, input_len, output, output_len));
    // Only an empty output ends here. Input [0, 5] reduced on axis 0 has output [1, 5], so its
    // length is 5 and planning goes on.
    if (length == 0) return std::nullopt;

    // The width is a nonzero power of two by now, which __builtin_ctz needs and which makes the
    // shift a division. Length 100 with width 64 gives shift 6, one full group and remainder 36,
    // so 2 groups. Adding the remainder separately avoids an overflow in length + width - 1.
    const unsigned shift = static_cast<unsigned>(__builtin_ctz(width));
    const std::uint64_t groups = (length >> shift) + ((length & (width - 1)) != 0 ? 1 : 0);
    if (groups > UINT32_MAX)
        return dispatch_error(cat("output length ", length, " exceeds u32 workgroup range"));

    auto meta = TRY(narrow_operands(input, output));
    auto axis32 = TRY(planning::to_u32(axis, "axis"));
    auto length32 = TRY(planning::to_u32(length, "output length"));
    meta.offsets.axis = axis32;
    // Each output element is the result of one input line, so the output length is also the line
    // count.
    meta.offsets.line_count = length32;
    return AxisReductionPlan{meta, static_cast<std::uint32_t>(groups)};
}

}  // namespace reduction

namespace scan {

namespace {

// A line no longer than the width is one element per lane, so one invocation walks it in fewer
// steps than the workgroup's lane 0 spends forming prefixes; longer lines move to one invocation
// each only when there are enough of them to keep every core busy.
bool one_invocation_per_line(std::size_t len, std::size_t lines, std::uint32_t width) {
    // With width 64, lines of 64 elements take this layout at any count, while lines of 65 need at
    // least 1024 of them.
    constexpr std::size_t kManyLines = 1024;
    return len <= width || lines >= kManyLines;
}

}  // namespace

Result<std::optional<AxisScanPlan>> plan_axis_scan(
    const omnar::Layout<2>& input, std::size_t input_len, const omnar::Layout<2>& output,
    std::size_t output_len, std::size_t axis, bool reverse, std::uint32_t width, bool same_buffer) {
    if (!is_power_of_two(width))
        return dispatch_error(cat("scan block width ", width, " must be a power of two"));
    if (axis >= 2)
        return dispatch_error(cat("scan axis ", axis, " is out of bounds for rank-2 scan"));
    if (output.shape != input.shape) {
        return dispatch_error(cat("scan output shape mismatch: input ", list_form(input.dims()),
                                  ", out ", list_form(output.dims())));
    }
    if (same_buffer) return dispatch_error("scan output buffer must not alias input buffer");
    if (output.has_zero_stride_aliasing())
        return dispatch_error("scan output layout must not contain zero-stride aliasing");
    auto length = TRY(checked_output_size(input, input_len, output, output_len));
    if (length == 0) return std::nullopt;

    // Lines run along the axis: input [3, 5] has 5 lines of length 3 on axis 0, and 3 lines of
    // length 5 on axis 1.
    const std::size_t lines = axis == 0 ? input.shape[1] : input.shape[0];
    auto meta = TRY(narrow_operands(input, output));
    // Bit 0 holds the axis and bit 1 the direction, so a reverse scan on axis 1 is stored as 3.
    // The bits cannot collide because the axis was checked to be below 2.
    auto direction = TRY(planning::to_u32((reverse ? 2u : 0u) + axis, "axis and direction"));
    auto lines32 = TRY(planning::to_u32(lines, "scan line count"));
    meta.offsets.axis = direction;
    meta.offsets.line_count = lines32;
    const std::size_t len = axis == 0 ? input.shape[0] : input.shape[1];
    if (!one_invocation_per_line(len, lines, width))
        return AxisScanPlan{meta, lines32, AxisScanLayout::workgroup_per_line};
    // Rounds up so a partly filled last workgroup still runs. The cast loses nothing: lines is at
    // least 1 and fits 32 bits, and the quotient is no larger than lines.
    const auto groups = static_cast<std::uint32_t>((lines + kScanLinesPerWorkgroup - 1) /
                                                   kScanLinesPerWorkgroup);
    return AxisScanPlan{meta, groups, AxisScanLayout::invocation_per_line};
}

}  // namespace scan

}  // namespace tarvex_core
