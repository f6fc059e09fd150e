// The 48-byte record of the axis-reduction kernels; offsets = (input_offset, output_offset,
// axis, line_count), the host's `AxisOffsets`: line_count is the output length. The vec4 starts
// at byte 32, after 8 bytes of padding.
struct AxisReductionMeta {
    input_shape: vec2<u32>,
    input_strides: vec2<i32>,
    output_strides: vec2<i32>,
    offsets: vec4<u32>,
}
