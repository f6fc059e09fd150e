    // Element (b_row, col) of a row-major dense B of `cols` columns.
    let b_offset = sparse_meta.offsets.x + b_row * cols + col;
    return b[b_offset];
