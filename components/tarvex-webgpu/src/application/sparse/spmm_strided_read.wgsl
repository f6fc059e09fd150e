    // Element (b_row, col) of B through its strides; partial offsets may be negative.
    let b_offset = i32(sparse_meta.offsets.x) + i32(b_row) * sparse_meta.b_strides.x +
                   i32(col) * sparse_meta.b_strides.y;
    return b[u32(b_offset)];
