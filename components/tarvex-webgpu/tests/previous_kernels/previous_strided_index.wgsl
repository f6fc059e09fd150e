    // Row-major decomposition of i over the padded shape (last axis fastest). Offsets are signed
    // and wrap in 32 bits on the way; the final ones were checked to lie inside the buffers.
    var rem = i;
    var a_off = i32(lmeta.offsets.x);
    var b_off = i32(lmeta.offsets.y);
    var o_off = i32(lmeta.offsets.z);
    for (var d = 3; d >= 0; d = d - 1) {
        let dim = lmeta.shape[d];
        let idx = i32(rem % dim);
        rem = rem / dim;
        a_off = a_off + idx * lmeta.a_strides[d];
        b_off = b_off + idx * lmeta.b_strides[d];
        o_off = o_off + idx * lmeta.out_strides[d];
    }
