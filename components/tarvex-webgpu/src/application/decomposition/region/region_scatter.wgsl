// "tarvex-region-scatter": dst_matrix[(row_start + r) * stride + col_start + c] = src_compact[r * cols + c].
// One invocation per region element, flat over a grid that may take two sides (launch_grid).
{{region_copy}}

@group(0) @binding(0) var<storage, read_write> dst_matrix: array<f32>;
@group(0) @binding(1) var<storage, read> src_compact: array<f32>;
@group(0) @binding(2) var<uniform> params: RegionCopyMeta;

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let idx = gid.y * (groups.x * 256u) + gid.x;
    if (idx >= params.rows * params.cols) {
        return;
    }
    dst_matrix[matrix_index(params, idx)] = src_compact[idx];
}
