// "tarvex-spmv": y = A x, one invocation per row of the CSR matrix. The index buffer holds the
// column indices, then the row pointers from word `sparse_meta.offsets.x` (= nnz) on.
struct SpmvMeta {
    offsets: vec4<u32>,
}

@group(0) @binding(0) var<uniform> sparse_meta: SpmvMeta;
@group(0) @binding(1) var<storage, read> values: array<{{element}}>;
@group(0) @binding(2) var<storage, read> indices: array<u32>;
@group(0) @binding(3) var<storage, read> x: array<{{element}}>;
@group(0) @binding(4) var<storage, read_write> y: array<{{element}}>;

@compute @workgroup_size({{workgroup_size}})
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let row = gid.y * groups.x * {{workgroup_size}}u + gid.x;
    if (row >= arrayLength(&y)) {
        return;
    }
    let row_ptr = sparse_meta.offsets.x;
    let begin = indices[row_ptr + row];
    let end = indices[row_ptr + row + 1u];
    var acc = {{element}}({{zero}});
    for (var idx = begin; idx < end; idx = idx + 1u) {
        acc = acc + values[idx] * x[indices[idx]];
    }
    y[row] = acc;
}
