// "tarvex-reduction-final": one workgroup folds all of `input` into output[0]: lane l (of width)
// folds elements l, l + width, l + 2 * width, ... in that order, then the halving tree over the
// width lanes combines them. Invocation t holds the lanes t, t + {{holders}}, ..., so its
// {{chains}} folds run side by side and it walks the tree's levels of stride >= {{holders}} in
// registers; after the one barrier, invocation 0 walks the last levels and writes the total, or a
// function of it named by the caller's ending, which may also declare more (bindings from 2 on)
// and run an epilogue in every invocation afterwards.
@group(0) @binding(0) var<storage, read> input: array<{{element}}>;
@group(0) @binding(1) var<storage, read_write> output: array<{{element}}>;

var<workgroup> shared_data: array<{{element}}, {{holders}}>;

{{combine_function}}
{{declarations}}
fn combine_element(acc: {{element}}, i: u32, n: u32) -> {{element}} {
    return combine(acc, input[i]);
}

// A lane past the end keeps its value: folding in the identity could still change it (0.0 + -0.0).
fn fold(acc: {{element}}, i: u32, n: u32) -> {{element}} {
    return select(acc, combine(acc, input[min(i, n - 1u)]), i < n);
}

@compute @workgroup_size({{holders}})
fn main(@builtin(local_invocation_id) local_id: vec3<u32>) {
    let t = local_id.x;
    let n = arrayLength(&input);
{{declare_chains}}
    // Whole rows of {{width}} lanes need no bounds test; only the last, partial row does.
    var row = 0u;
    for (; n - row >= {{width}}u; row = row + {{width}}u) {
{{fold_chains}}
    }
    if (row < n) {
{{fold_tail}}
    }
{{lane_tree}}
    shared_data[t] = lane_total;
    workgroupBarrier();
    if (t == 0u) {
{{block_tree}}
        output[0] = {{finish}}(block_total);
    }
{{epilogue}}
}
