// "tarvex-axis-reduction-parallel" and "tarvex-mean-axis-parallel": one workgroup per output
// element; its lanes fold the line (a row for axis 1, a column for axis 0) in strides of width,
// and a halving tree combines the lanes. The axis is read at run time.
{{meta}}

@group(0) @binding(0) var<uniform> axis_meta: AxisReductionMeta;
@group(0) @binding(1) var<storage, read> input: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> output: array<{{element}}>;

var<workgroup> partials: array<{{element}}, {{width}}>;

{{halving_tree}}

@compute @workgroup_size({{width}})
fn main(@builtin(local_invocation_id) local_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    // Many lines spread over a second grid dimension; the grid's spare workgroups own none.
    let i = workgroup_id.y * groups.x + workgroup_id.x;
    if (i >= axis_meta.offsets.w) {
        return;
    }
    let lane = local_id.x;
    let along_rows = axis_meta.offsets.z == 0u;
    var axis_len = axis_meta.input_shape.y;
    var out_row = i;
    var out_col = 0u;
    if (along_rows) {
        axis_len = axis_meta.input_shape.x;
        out_row = 0u;
        out_col = i;
    }

    var acc = {{element}}({{identity}});
    for (var idx = lane; idx < axis_len; idx = idx + {{width}}u) {
        var in_row = out_row;
        var in_col = idx;
        if (along_rows) {
            in_row = idx;
            in_col = out_col;
        }
        let in_off = i32(axis_meta.offsets.x) + i32(in_row) * axis_meta.input_strides.x +
                     i32(in_col) * axis_meta.input_strides.y;
        let lhs = acc;
        let rhs = input[u32(in_off)];
        acc = {{combine}};
    }
    partials[lane] = acc;
    workgroupBarrier();
    halving_tree(lane);
    if (lane == 0u) {
        let out_off = i32(axis_meta.offsets.y) + i32(out_row) * axis_meta.output_strides.x +
                      i32(out_col) * axis_meta.output_strides.y;
        let total = partials[0];
        output[u32(out_off)] = {{finish}};
    }
}
