// "tarvex-lu-band-solve": U12 = L11⁻¹·A12 for one LU block, by forward substitution with the
// block's unit lower triangle, in place in the working matrix. Each invocation owns one column
// right of the block and holds the block's rows of it; every read of L11 is one address for all
// invocations. Row l of a column: sum = 0, sum += L11[l][m]·u[m] for m = 0..l-1 in order, then
// u[l] -= sum, multiply and add rounded separately: the host's substitution, step for step.
struct BlockSolveMeta {
    geometry: vec4<u32>,  // row stride (the matrix's column count), the block's first row and column, block width, 0
}

@group(0) @binding(0) var<storage, read_write> working: array<f32>;
@group(0) @binding(1) var<uniform> params: BlockSolveMeta;

const kMaxWidth = 64u;
var<private> column: array<f32, kMaxWidth>;

@compute @workgroup_size(8, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let stride = params.geometry.x;
    let k = params.geometry.y;
    let width = params.geometry.z;
    let col = k + width + gid.x;
    if (col >= stride) {
        return;
    }
    for (var l = 0u; l < width; l = l + 1u) {
        column[l] = working[(k + l) * stride + col];
    }
    for (var l = 0u; l < width; l = l + 1u) {
        let row = (k + l) * stride + k;
        var sum = 0.0;
        for (var m = 0u; m < l; m = m + 1u) {
            sum = sum + working[row + m] * column[m];
        }
        column[l] = column[l] - sum;
    }
    for (var l = 0u; l < width; l = l + 1u) {
        working[(k + l) * stride + col] = column[l];
    }
}
