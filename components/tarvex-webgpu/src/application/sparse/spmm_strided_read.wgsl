// Element (b_row, col) of the kernel's B through its strides (`cols` goes unused); partial
// offsets may be negative.
fn b_element(b_row: u32, col: u32, cols: u32) -> {{element}} {
    let b_offset = i32(sparse_meta.offsets.x) + i32(b_row) * sparse_meta.b_strides.x +
                   i32(col) * sparse_meta.b_strides.y;
    return b[u32(b_offset)];
}
