// "tarvex-reduction-final": one workgroup folds all of `input` into output[0]: lane l folds
// elements l, l + width, l + 2 * width, ..., then a halving tree combines the lanes.
@group(0) @binding(0) var<storage, read> input: array<{{element}}>;
@group(0) @binding(1) var<storage, read_write> output: array<{{element}}>;

var<workgroup> shared_data: array<{{element}}, {{width}}>;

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
    for (var stride = {{width}}u / 2u; stride > 0u; stride = stride / 2u) {
        if (lane < stride) {
            let lhs = shared_data[lane];
            let rhs = shared_data[lane + stride];
            shared_data[lane] = {{combine}};
        }
        workgroupBarrier();
    }
    if (lane == 0u) {
        output[0] = shared_data[0];
    }
}
