// The L2 norm's operand `x`: element i of a vector or a matrix in row-major order, read through
// its strided layout. The padded shape is (1, 1, rows, columns): element i sits at row
// i / columns, column i % columns (a vector has one row, and no division). Offsets are signed and
// wrap in 32 bits on the way; the final ones were checked to lie inside the buffer.
{{meta}}

@group(0) @binding({{x_binding}}) var<storage, read> x: array<f32>;
@group(0) @binding(2) var<uniform> lmeta: Meta;

fn x_length() -> u32 {
    return lmeta.offsets.w;
}

fn x_at(i: u32) -> f32 {
    var row = 0u;
    var col = i;
    if (lmeta.shape.z != 1u) {
        row = col / lmeta.shape.w;
        col = col - row * lmeta.shape.w;
    }
    return x[u32(i32(lmeta.offsets.x) + i32(row) * lmeta.a_strides.z + i32(col) * lmeta.a_strides.w)];
}
