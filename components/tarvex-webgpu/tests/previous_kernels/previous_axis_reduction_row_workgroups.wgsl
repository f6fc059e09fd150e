// The axis-1 kernel as it ran before short rows shared workgroups: one workgroup per row, its
// {{width}} lanes folding the row in strides of {{width}}, then the halving tree over the lanes.
// Invocation t holds the lanes t, t + {{holders}}, ..., walks the levels of stride >= {{holders}}
// in registers, and invocation 0 walks the last levels after the barrier. The sums and means fold
// each invocation's lanes in blocks combined pairwise; the minimum and maximum leave those
// snippets empty.
{{meta}}

@group(0) @binding(0) var<uniform> axis_meta: AxisReductionMeta;
@group(0) @binding(1) var<storage, read> input: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> output: array<{{element}}>;

var<workgroup> partials: array<{{element}}, {{holders}}>;

{{combine_function}}
// Element idx of the line that starts at `line_start` and steps by `step`.
fn element_at(idx: u32, line_start: i32, step: i32) -> {{element}} {
    return input[u32(line_start + i32(idx) * step)];
}

fn combine_element(acc: {{element}}, idx: u32, axis_len: u32, line_start: i32, step: i32) -> {{element}} {
    return combine(acc, element_at(idx, line_start, step));
}

// A lane past the end keeps its value: folding in the identity could still change it (0.0 + -0.0).
fn fold(acc: {{element}}, idx: u32, axis_len: u32, line_start: i32, step: i32) -> {{element}} {
    return select(acc, combine(acc, element_at(min(idx, axis_len - 1u), line_start, step)), idx < axis_len);
}

@compute @workgroup_size({{holders}})
fn main(@builtin(local_invocation_id) local_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    // Many lines spread over a second grid dimension; the grid's spare workgroups own none.
    let i = workgroup_id.y * groups.x + workgroup_id.x;
    if (i >= axis_meta.offsets.w) {
        return;
    }
    let t = local_id.x;
    let along_rows = axis_meta.offsets.z == 0u;
    var axis_len = axis_meta.input_shape.y;
    var out_row = i;
    var out_col = 0u;
    var step = axis_meta.input_strides.y;
    if (along_rows) {
        axis_len = axis_meta.input_shape.x;
        out_row = 0u;
        out_col = i;
        step = axis_meta.input_strides.x;
    }
    let line_start = i32(axis_meta.offsets.x) + i32(out_row) * axis_meta.input_strides.x +
                     i32(out_col) * axis_meta.input_strides.y;
{{declare_chains}}
{{declare_stack}}
    // Whole strides of {{width}} lanes need no bounds test; only the last, partial one does.
    var base = 0u;
{{whole_blocks}}
    for (; axis_len - base >= {{width}}u; base = base + {{width}}u) {
{{fold_chains}}
    }
    if (base < axis_len) {
{{fold_tail}}
    }
{{lane_tree}}
{{collapse_stack}}
    partials[t] = invocation_total;
    workgroupBarrier();
    if (t == 0u) {
{{block_tree}}
        let out_off = i32(axis_meta.offsets.y) + i32(out_row) * axis_meta.output_strides.x +
                      i32(out_col) * axis_meta.output_strides.y;
        let total = block_total;
        output[u32(out_off)] = {{finish}};
    }
}
