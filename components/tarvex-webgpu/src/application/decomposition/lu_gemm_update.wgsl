// "tarvex-gemm": C -= A·B for row-major regions that may lie in one buffer (the blocked LU binds
// its working matrix three times; the regions never overlap). Workgroup (x, y) covers rows
// y*{{rows}}.. of C and {{width}} columns from x*{{width}}; each invocation keeps {{rows}} x {{columns}} outputs in registers
// (rows y*{{rows}} + i and columns x*{{width}} + lane + {{lanes}}*j) and stores them from a local array in one
// loop. The row band comes from the workgroup id, so
// every read of A is one address for all invocations (a broadcast), and neighbouring
// invocations read neighbouring elements of B. Each output sums its products in ascending k
// from zero, multiply and add rounded separately, and is subtracted from C once at the end.
// Reads outside A or B are clamped to their last row or column and never stored.
struct GemmMeta {
    shape: vec4<u32>,    // rows of C, columns of C, inner dimension, 0
    strides: vec4<u32>,  // row strides of C, A, B, 0
    offsets: vec4<u32>,  // element offsets of C[0][0], A[0][0], B[0][0], 0
}

@group(0) @binding(0) var<storage, read_write> a_buf: array<{{element}}>;
@group(0) @binding(1) var<storage, read_write> b_buf: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> c_buf: array<{{element}}>;
@group(0) @binding(3) var<uniform> params: GemmMeta;

@compute @workgroup_size({{lanes}}, 1, 1)
fn main(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    let m = params.shape.x;
    let n = params.shape.y;
    let k = params.shape.z;
    let row0 = wid.y * {{rows}}u;
    let col0 = wid.x * {{width}}u + lid.x;
{{a_rows}}
{{b_columns}}
{{sums}}
    for (var kk = 0u; kk < k; kk = kk + 1u) {
        let b_row = kk * params.strides.z;
{{b_loads}}
{{products}}
    }
{{block}}
    for (var t = 0u; t < {{rows}}u * {{columns}}u; t = t + 1u) {
        let row = row0 + t / {{columns}}u;
        let col = col0 + (t % {{columns}}u) * {{lanes}}u;
        if (row < m && col < n) {
            let at = params.offsets.x + row * params.strides.x + col;
            c_buf[at] = c_buf[at] - block[t];
        }
    }
}
