// "tarvex-matmul", one invocation per output element of every batch, for outputs too narrow or
// too short to fill the register-blocked kernel's bands: the index runs over batch, row, column
// (row-major). Each output is 0.0 plus a[i][l] * b[l][j] for l = 0, 1, ..., k - 1 in that order,
// every product and every sum rounded on its own, as in the register-blocked kernel.
{{operands}}

@compute @workgroup_size({{lanes}}, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let m = a_layout.shape.x;
    let k = a_layout.shape.y;
    let n = b_layout.shape.y;
    let index = gid.y * (groups.x * {{lanes}}u) + gid.x;
    let per_batch = m * n;
    let batch = index / per_batch;
    if (batch >= batches.count) {
        return;
    }
    let row = (index % per_batch) / n;
    let col = index % n;
    let a_row = offset_from(a_layout.offset + batch * batches.a, a_layout, row, 0u);
    let b_col = offset_from(b_layout.offset + batch * batches.b, b_layout, 0u, col);
    let a_step = u32(a_layout.strides.y);
    let b_step = u32(b_layout.strides.x);
    var sum = {{zero}};
    for (var l = 0u; l < k; l = l + 1u) {
        sum = sum + a[a_row + l * a_step] * b[b_col + l * b_step];
    }
    c[offset_from(c_layout.offset + batch * batches.c, c_layout, row, col)] = sum;
}
