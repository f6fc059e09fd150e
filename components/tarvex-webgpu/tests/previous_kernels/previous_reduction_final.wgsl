// "tarvex-reduction-final": one workgroup folds all of `input` into output[0]: lane l folds
// elements l, l + width, l + 2 * width, ..., then a halving tree combines the lanes.
@group(0) @binding(0) var<storage, read> input: array<{{element}}>;
@group(0) @binding(1) var<storage, read_write> output: array<{{element}}>;

var<workgroup> shared_data: array<{{element}}, {{width}}>;

{{halving_tree}}

@compute @workgroup_size({{width}})
fn main(@builtin(local_invocation_id) local_id: vec3<u32>) {
    let lane = local_id.x;
    let num_elements = arrayLength(&input);
    var acc = {{element}}({{identity}});
    for (var i = lane; i < num_elements; i = i + {{width}}u) {
        let lhs = acc;
        let rhs = input[i];
        acc = {{combine}};
    }
    shared_data[lane] = acc;
    workgroupBarrier();
    halving_tree(lane);
    if (lane == 0u) {
        output[0] = shared_data[0];
    }
}
