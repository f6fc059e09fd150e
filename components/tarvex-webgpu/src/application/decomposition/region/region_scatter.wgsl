// "tarvex-region-scatter": dst_matrix[(row_start + r) * stride + col_start + c] = src_compact[r * cols + c].
struct RegionCopyMeta {
    stride: u32,
    row_start: u32,
    col_start: u32,
    rows: u32,
    cols: u32,
}

@group(0) @binding(0) var<storage, read_write> dst_matrix: array<f32>;
@group(0) @binding(1) var<storage, read> src_compact: array<f32>;
@group(0) @binding(2) var<uniform> params: RegionCopyMeta;

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let idx = gid.x;
    let total = params.rows * params.cols;
    if (idx >= total) {
        return;
    }
    let r = idx / params.cols;
    let c = idx % params.cols;
    dst_matrix[(params.row_start + r) * params.stride + (params.col_start + c)] = src_compact[idx];
}
