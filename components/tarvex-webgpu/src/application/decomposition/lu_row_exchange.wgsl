// "tarvex-lu-row-exchange": the row interchanges of one LU panel applied to the columns outside
// the panel (the panel's own columns arrive exchanged from the host). Each invocation owns one
// column and performs the interchanges in order, as they were chosen: interchange j exchanges
// row first + j with row targets[j], which is never above it.
struct RowExchangeMeta {
    geometry: vec4<u32>,             // row stride (the matrix's column count), first row, interchanges, 0
    targets: array<vec4<u32>, 16>,   // targets[j / 4][j % 4]: the row exchanged with row first + j
}

@group(0) @binding(0) var<storage, read_write> working: array<f32>;
@group(0) @binding(1) var<uniform> params: RowExchangeMeta;

@compute @workgroup_size(64, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let stride = params.geometry.x;
    let first = params.geometry.y;
    let count = params.geometry.z;
    let col = gid.x;
    // The panel spans columns first..first+count-1 (the block is square).
    if (col >= stride || (col >= first && col < first + count)) {
        return;
    }
    for (var j = 0u; j < count; j = j + 1u) {
        let partner = params.targets[j / 4u][j % 4u];
        let here = (first + j) * stride + col;
        let there = partner * stride + col;
        let kept = working[here];
        working[here] = working[there];
        working[there] = kept;
    }
}
