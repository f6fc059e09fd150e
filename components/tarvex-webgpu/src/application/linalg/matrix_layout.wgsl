// One rank-2 operand of the product kernels (the host's 32-byte MatrixLayout record; the WGSL
// struct is 24 bytes), and the element offset of (row, col) in 32-bit arithmetic: partial sums
// may wrap, final offsets were checked on the host to lie inside their buffers.
struct MatrixLayout {
    shape: vec2<u32>,
    strides: vec2<i32>,
    offset: u32,
}

// (row, col) of the operand whose element (0, 0) sits at `origin`: the batched kernels move the
// origin by a batch stride.
fn offset_from(origin: u32, operand: MatrixLayout, row: u32, col: u32) -> u32 {
    return origin + u32(i32(row) * operand.strides.x + i32(col) * operand.strides.y);
}

fn element_offset(operand: MatrixLayout, row: u32, col: u32) -> u32 {
    return u32(i32(operand.offset) + i32(row) * operand.strides.x + i32(col) * operand.strides.y);
}
