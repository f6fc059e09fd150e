// The matrix product as first built, kept to check its successors bit for bit: one invocation
// per output element, 16 x 16 tiles of a and b staged in workgroup memory. Every operand is read
// or written through its MatrixLayout (signed strides, element offset).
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
@group(0) @binding(2) var<storage, read_write> c: array<f32>;
@group(0) @binding(3) var<uniform> a_layout: MatrixLayout;
@group(0) @binding(4) var<uniform> b_layout: MatrixLayout;
@group(0) @binding(5) var<uniform> c_layout: MatrixLayout;

var<workgroup> A_shared: array<array<f32, 16>, 16>;
var<workgroup> B_shared: array<array<f32, 16>, 16>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    let row = gid.y;
    let col = gid.x;
    let ly = lid.y;
    let lx = lid.x;
    let m = a_layout.shape.x;
    let k = a_layout.shape.y;
    let n = b_layout.shape.y;

    var sum = 0.0;
    let tiles = (k + 15u) / 16u;
    // Invocations outside the output still load their share of each tile and meet every barrier.
    for (var t = 0u; t < tiles; t = t + 1u) {
        let ca = t * 16u + lx;
        if (row < m && ca < k) {
            A_shared[ly][lx] = a[element_offset(a_layout, row, ca)];
        } else {
            A_shared[ly][lx] = 0.0;
        }
        let rb = t * 16u + ly;
        if (rb < k && col < n) {
            B_shared[ly][lx] = b[element_offset(b_layout, rb, col)];
        } else {
            B_shared[ly][lx] = 0.0;
        }
        workgroupBarrier();
        for (var i = 0u; i < 16u; i = i + 1u) {
            sum = sum + A_shared[ly][i] * B_shared[i][lx];
        }
        workgroupBarrier();
    }
    if (row < m && col < n) {
        c[element_offset(c_layout, row, col)] = sum;
    }
}
