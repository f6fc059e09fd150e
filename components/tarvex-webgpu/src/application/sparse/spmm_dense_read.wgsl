// Element (b_row, col) of a row-major dense B of `cols` columns, read from the kernel's B.
fn b_element(b_row: u32, col: u32, cols: u32) -> {{element}} {
    let b_offset = sparse_meta.offsets.x + b_row * cols + col;
    return b[b_offset];
}
