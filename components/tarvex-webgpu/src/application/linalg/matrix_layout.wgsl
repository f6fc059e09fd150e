// One rank-2 operand of the product kernels (the host's 32-byte MatrixLayout record; the WGSL
// struct is 24 bytes), and the element offset of (row, col) in 32-bit signed arithmetic: partial
// sums may wrap, final offsets were checked on the host to lie inside their buffers.
struct MatrixLayout {
    shape: vec2<u32>,
    strides: vec2<i32>,
    offset: u32,
}

fn element_offset(operand: MatrixLayout, row: u32, col: u32) -> u32 {
    return u32(i32(operand.offset) + i32(row) * operand.strides.x + i32(col) * operand.strides.y);
}
