// The signed element offsets (A, B, output) of flat index `i`, decomposed row-major over the
// padded shape of `record` (last axis fastest). Offsets are signed and wrap in 32 bits on the way;
// the final ones were checked to lie inside the buffers.
fn strided_offsets(record: Meta, i: u32) -> vec3<i32> {
    var rem = i;
    var a_off = i32(record.offsets.x);
    var b_off = i32(record.offsets.y);
    var o_off = i32(record.offsets.z);
    for (var d = 3; d >= 0; d = d - 1) {
        let dim = record.shape[d];
        let idx = i32(rem % dim);
        rem = rem / dim;
        a_off = a_off + idx * record.a_strides[d];
        b_off = b_off + idx * record.b_strides[d];
        o_off = o_off + idx * record.out_strides[d];
    }
    return vec3<i32>(a_off, b_off, o_off);
}
