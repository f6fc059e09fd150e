// "tarvex-cholesky-panel-solve": L21 = A21·L11⁻ᵀ for one Cholesky block, in place in the working
// matrix. Each invocation owns one row under the block and holds its block columns; every read
// of L11 is one address for all invocations. Column j of a row: sum = 0, sum += x[l]·L11[j][l]
// for l = 0..j-1 in order, then x[j] = (x[j] - sum) / L11[j][j], each operation rounded
// separately: the host's substitution, step for step.
struct BlockSolveMeta {
    geometry: vec4<u32>,  // row stride (the matrix's column count), the block's first row and column, block width, rows under the block
}

@group(0) @binding(0) var<storage, read_write> working: array<f32>;
@group(0) @binding(1) var<uniform> params: BlockSolveMeta;

const kMaxWidth = 64u;
var<private> row: array<f32, kMaxWidth>;

@compute @workgroup_size(8, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let stride = params.geometry.x;
    let k = params.geometry.y;
    let width = params.geometry.z;
    if (gid.x >= params.geometry.w) {
        return;
    }
    let first = (k + width + gid.x) * stride + k;
    for (var j = 0u; j < width; j = j + 1u) {
        row[j] = working[first + j];
    }
    for (var j = 0u; j < width; j = j + 1u) {
        let diagonal_row = (k + j) * stride + k;
        var sum = 0.0;
        for (var l = 0u; l < j; l = l + 1u) {
            sum = sum + row[l] * working[diagonal_row + l];
        }
        row[j] = (row[j] - sum) / working[diagonal_row + j];
    }
    for (var j = 0u; j < width; j = j + 1u) {
        working[first + j] = row[j];
    }
}
