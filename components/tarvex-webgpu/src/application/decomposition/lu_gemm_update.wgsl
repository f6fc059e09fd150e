// "tarvex-gemm": C -= A·B for row-major regions that may lie in one buffer (the blocked LU binds
// its working matrix three times; the regions never overlap). 16 x 16 tiles of A and B are
// staged in workgroup memory; invocations outside C still load (zeros) so that every one of
// them reaches both barriers.
struct GemmMeta {
    shape: vec4<u32>,    // rows of C, columns of C, inner dimension, 0
    strides: vec4<u32>,  // row strides of C, A, B, 0
    offsets: vec4<u32>,  // element offsets of C[0][0], A[0][0], B[0][0], 0
}

@group(0) @binding(0) var<storage, read_write> a_buf: array<{{element}}>;
@group(0) @binding(1) var<storage, read_write> b_buf: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> c_buf: array<{{element}}>;
@group(0) @binding(3) var<uniform> params: GemmMeta;

var<workgroup> tile_a: array<{{element}}, 256>;
var<workgroup> tile_b: array<{{element}}, 256>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    let m = params.shape.x;
    let n = params.shape.y;
    let k = params.shape.z;
    let row = gid.y;
    let col = gid.x;
    let slot = lid.y * 16u + lid.x;
    var sum: {{element}} = {{zero}};
    let tiles = (k + 15u) / 16u;
    for (var tile = 0u; tile < tiles; tile = tile + 1u) {
        let a_col = tile * 16u + lid.x;
        if (row < m && a_col < k) {
            tile_a[slot] = a_buf[params.offsets.y + row * params.strides.y + a_col];
        } else {
            tile_a[slot] = {{zero}};
        }
        let b_row = tile * 16u + lid.y;
        if (b_row < k && col < n) {
            tile_b[slot] = b_buf[params.offsets.z + b_row * params.strides.z + col];
        } else {
            tile_b[slot] = {{zero}};
        }
        workgroupBarrier();
        for (var i = 0u; i < 16u; i = i + 1u) {
            sum = sum + tile_a[lid.y * 16u + i] * tile_b[i * 16u + lid.x];
        }
        workgroupBarrier();
    }
    if (row < m && col < n) {
        let at = params.offsets.x + row * params.strides.x + col;
        c_buf[at] = c_buf[at] - sum;
    }
}
