// "tarvex-axis-reduction-axis0-tiled" and "tarvex-mean-axis0-tiled": column sums (or minima,
// maxima, means) of a strided [rows, columns] input. A workgroup covers a band of {{tile_x}}
// adjacent columns, one invocation each, so adjacent invocations read adjacent addresses of a
// row-major input. Each column is split over {{tile_y}} row lanes, lane r folding rows r,
// r + {{tile_y}}, ... in order, and the halving tree over the row lanes combines them; one
// invocation holds all of its column's row lanes, so the folds run side by side and the tree is
// walked in registers, without workgroup memory or barriers. The sums and means fold each row lane
// in blocks combined pairwise (block_stack.hpp); the minimum and maximum leave those snippets
// empty.
{{meta}}

@group(0) @binding(0) var<uniform> axis_meta: AxisReductionMeta;
@group(0) @binding(1) var<storage, read> input: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> output: array<{{element}}>;

{{combine_function}}
fn element_at(row: u32, out_col: u32) -> {{element}} {
    let in_off = i32(axis_meta.offsets.x) + i32(row) * axis_meta.input_strides.x +
                 i32(out_col) * axis_meta.input_strides.y;
    return input[u32(in_off)];
}

fn combine_element(acc: {{element}}, row: u32, out_col: u32, axis_len: u32) -> {{element}} {
    return combine(acc, element_at(row, out_col));
}

// A row lane past the last row keeps its value: folding in the identity could still change it.
fn fold(acc: {{element}}, row: u32, out_col: u32, axis_len: u32) -> {{element}} {
    return select(acc, combine(acc, element_at(min(row, axis_len - 1u), out_col)), row < axis_len);
}

@compute @workgroup_size({{tile_x}})
fn main(@builtin(local_invocation_id) local_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    // Many bands spread over a second grid dimension; columns past the output read nothing.
    let band = workgroup_id.y * groups.x + workgroup_id.x;
    let out_col = band * {{tile_x}}u + local_id.x;
    if (out_col >= axis_meta.offsets.w) {
        return;
    }
    let axis_len = axis_meta.input_shape.x;
{{declare_chains}}
{{declare_stack}}
    // Whole groups of {{tile_y}} rows need no bounds test; only the last, partial group does.
    var row = 0u;
{{whole_blocks}}
    for (; axis_len - row >= {{tile_y}}u; row = row + {{tile_y}}u) {
{{fold_chains}}
    }
    if (row < axis_len) {
{{fold_tail}}
    }
{{lane_tree}}
{{collapse_stack}}
    // An axis-0 output has one row: only its column stride matters.
    let out_off = i32(axis_meta.offsets.y) + i32(out_col) * axis_meta.output_strides.y;
    let total = invocation_total;
    output[u32(out_off)] = {{finish}};
}
