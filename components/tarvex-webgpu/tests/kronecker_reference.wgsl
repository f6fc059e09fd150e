// The Kronecker product as first built, kept to check its successor bit for bit:
// out[i * r + k][j * s + l] = a[i][j] * b[k][l], one invocation per output element.
struct MatrixLayout {
    shape: vec2<u32>,
    strides: vec2<i32>,
    offset: u32,
}

fn element_offset(operand: MatrixLayout, row: u32, col: u32) -> u32 {
    return u32(i32(operand.offset) + i32(row) * operand.strides.x + i32(col) * operand.strides.y);
}

@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read> b: array<f32>;
@group(0) @binding(2) var<storage, read_write> out: array<f32>;
@group(0) @binding(3) var<uniform> a_layout: MatrixLayout;
@group(0) @binding(4) var<uniform> b_layout: MatrixLayout;
@group(0) @binding(5) var<uniform> out_layout: MatrixLayout;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let out_col = gid.x;
    let out_row = gid.y;
    let rows = a_layout.shape.x * b_layout.shape.x;
    let cols = a_layout.shape.y * b_layout.shape.y;
    if (out_row >= rows || out_col >= cols) {
        return;
    }
    let a_row = out_row / b_layout.shape.x;
    let a_col = out_col / b_layout.shape.y;
    let b_row = out_row % b_layout.shape.x;
    let b_col = out_col % b_layout.shape.y;
    out[element_offset(out_layout, out_row, out_col)] =
        a[element_offset(a_layout, a_row, a_col)] * b[element_offset(b_layout, b_row, b_col)];
}
