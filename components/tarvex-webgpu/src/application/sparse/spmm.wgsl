// "tarvex-spmm" and "tarvex-spmm-dense-rhs": C = A B in row-major order, one invocation per
// element of C. B is read through its strides (signed 32-bit offsets), or, for a row-major dense
// B, by plain row-major indexing. The row pointers start at word `sparse_meta.offsets.y` (= nnz)
// of the index buffer.
struct SpmmMeta {
    matrix_shape: vec2<u32>,
    b_shape: vec2<u32>,
    b_strides: vec2<i32>,
    // element offset of B, word offset of the row pointers
    offsets: vec2<u32>,
}

@group(0) @binding(0) var<uniform> sparse_meta: SpmmMeta;
@group(0) @binding(1) var<storage, read> values: array<{{element}}>;
@group(0) @binding(2) var<storage, read> indices: array<u32>;
@group(0) @binding(3) var<storage, read> b: array<{{element}}>;
@group(0) @binding(4) var<storage, read_write> c: array<{{element}}>;

{{b_read}}

@compute @workgroup_size({{workgroup_size}})
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let flat = gid.y * groups.x * {{workgroup_size}}u + gid.x;
    let rows = sparse_meta.matrix_shape.x;
    let cols = sparse_meta.b_shape.y;
    let len = rows * cols;
    if (flat >= len) {
        return;
    }
    let row = flat / cols;
    let col = flat - row * cols;
    let row_ptr = sparse_meta.offsets.y;
    let begin = indices[row_ptr + row];
    let end = indices[row_ptr + row + 1u];
    var acc = {{element}}({{zero}});
    for (var idx = begin; idx < end; idx = idx + 1u) {
        acc = acc + values[idx] * b_element(indices[idx], col, cols);
    }
    c[flat] = acc;
}
