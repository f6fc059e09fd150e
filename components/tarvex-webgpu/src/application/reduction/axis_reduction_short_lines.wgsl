// "tarvex-axis-reduction-short-lines" and "tarvex-mean-axis-short-lines": rows of at most
// {{width}} elements reduced along axis 1, several rows to a workgroup. A row of length L has
// P = next_pow2(L) lanes, held {{chains}} to an invocation: holders = max(P / {{chains}}, 1)
// invocations per row, invocation h holding the lanes h, h + holders, ..., and {{width}} / holders
// rows share a workgroup (a device that pays per workgroup pays once for many rows; rows of up to
// {{chains}} elements need no workgroup memory).
//
// The values are the parallel kernel's to the bit. There, with L <= {{width}}, lane j folds only
// element j (combine(identity, x_j)) and the lanes from L on keep the identity; the halving tree
// over the {{width}} lanes first meets, at each level of stride >= P, every one of the first P
// lanes with an identity lane, then combines those P lanes by the levels of stride < P. Here each
// lane takes the same fold and the same identity steps, then the levels of stride < P in the same
// order, the lower position on the left: in registers down to stride holders, then in the
// workgroup array. Below P = {{chains}} the register levels of stride >= P meet the identity
// lanes, exactly as the parallel kernel's do.
{{meta}}

@group(0) @binding(0) var<uniform> axis_meta: AxisReductionMeta;
@group(0) @binding(1) var<storage, read> input: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> output: array<{{element}}>;

var<workgroup> partials: array<{{element}}, {{width}}>;

{{combine_function}}
// Lane `lane` of the row: element `lane` folded in, or the identity kept past the row's end.
fn lane_fold(acc: {{element}}, lane: u32, axis_len: u32, row_start: i32, step: i32) -> {{element}} {
    if (lane < axis_len) {
        return combine(acc, input[u32(row_start + i32(lane) * step)]);
    }
    return acc;
}

@compute @workgroup_size({{width}})
fn main(@builtin(local_invocation_id) local_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    let axis_len = axis_meta.input_shape.y;
    // The identity as the parallel kernel meets it, a run-time value (the host sends no row longer
    // than {{width}}): a compiler may drop an addition of the constant 0.0, which is not exact.
    let identity = select({{element}}({{identity}}), bitcast<{{element}}>(axis_len), axis_len > {{width}}u);
    let segment = 1u << (32u - countLeadingZeros(max(axis_len, 1u) - 1u));
    let holders = max(segment / {{chains}}u, 1u);
    let t = local_id.x;
    let h = t & (holders - 1u);
    let i = (workgroup_id.y * groups.x + workgroup_id.x) * ({{width}}u / holders) + t / holders;
    // Rows past the output (the last workgroup's, the grid's spare workgroups) read and write
    // nothing, but take part in the barriers.
    let live = i < axis_meta.offsets.w;
    let row_start = i32(axis_meta.offsets.x) + i32(i) * axis_meta.input_strides.x;
    let step = axis_meta.input_strides.y;
{{declare_chains}}
    if (live) {
{{fold_chains}}
    }
    // The levels of stride >= max(P, {{chains}}): each lane meets an identity lane. One step stands
    // for them all: v -> combine(v, identity) leaves a second step nothing to change (it maps -0.0
    // to 0.0 in a sum and keeps every other value a lane can hold, flushed subnormals included).
    if (max(segment, {{chains}}u) < {{width}}u) {
{{identity_steps}}
    }
{{lane_tree}}
    var total = lane_total;
    // The holder count is uniform: every invocation meets every barrier.
    if (holders > 1u) {
        partials[t] = lane_total;
        for (var stride = holders / 2u; stride > 0u; stride = stride / 2u) {
            workgroupBarrier();
            if (h < stride) {
                partials[t] = combine(partials[t], partials[t + stride]);
            }
        }
        total = partials[t];
    }
    if (live && h == 0u) {
        let out_off = i32(axis_meta.offsets.y) + i32(i) * axis_meta.output_strides.x;
        output[u32(out_off)] = {{finish}};
    }
}
