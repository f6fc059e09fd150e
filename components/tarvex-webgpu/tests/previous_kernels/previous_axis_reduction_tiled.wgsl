// "tarvex-axis-reduction-axis0-tiled" and "tarvex-mean-axis0-tiled": column sums (or minima,
// maxima, means) of a strided [rows, columns] input. A workgroup covers a band of tile_x adjacent
// columns, so adjacent invocations read adjacent addresses of a row-major input; its tile_y row
// lanes split the rows, and a halving tree over the row lanes combines them. Invocations past
// the last column hold the identity and take part in every barrier, but read and write nothing.
{{meta}}

@group(0) @binding(0) var<uniform> axis_meta: AxisReductionMeta;
@group(0) @binding(1) var<storage, read> input: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> output: array<{{element}}>;

var<workgroup> partials: array<{{element}}, {{width}}>;

@compute @workgroup_size({{tile_x}}, {{tile_y}})
fn main(@builtin(local_invocation_id) local_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    // Many bands spread over a second grid dimension.
    let band = workgroup_id.y * groups.x + workgroup_id.x;
    let out_col = band * {{tile_x}}u + local_id.x;
    let row_lane = local_id.y;
    let partial_idx = row_lane * {{tile_x}}u + local_id.x;
    let axis_len = axis_meta.input_shape.x;

    var value = {{element}}({{identity}});
    if (out_col < axis_meta.offsets.w) {
        for (var row = row_lane; row < axis_len; row = row + {{tile_y}}u) {
            let in_off = i32(axis_meta.offsets.x) + i32(row) * axis_meta.input_strides.x +
                         i32(out_col) * axis_meta.input_strides.y;
            let lhs = value;
            let rhs = input[u32(in_off)];
            value = {{combine}};
        }
    }
    partials[partial_idx] = value;
    workgroupBarrier();
    for (var stride = {{tile_y}}u / 2u; stride > 0u; stride = stride / 2u) {
        if (row_lane < stride) {
            let lhs = partials[partial_idx];
            let rhs = partials[(row_lane + stride) * {{tile_x}}u + local_id.x];
            partials[partial_idx] = {{combine}};
        }
        workgroupBarrier();
    }
    // An axis-0 output has one row: only its column stride matters.
    if (row_lane == 0u && out_col < axis_meta.offsets.w) {
        let out_off = i32(axis_meta.offsets.y) + i32(out_col) * axis_meta.output_strides.y;
        let total = partials[local_id.x];
        output[u32(out_off)] = {{finish}};
    }
}
