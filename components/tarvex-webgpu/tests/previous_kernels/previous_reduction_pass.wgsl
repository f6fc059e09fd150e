// "tarvex-reduction": workgroup b folds elements b * width .. b * width + width - 1 of `input`
// (the identity past its end) into output[b], by a halving tree in workgroup memory.
@group(0) @binding(0) var<storage, read> input: array<{{element}}>;
@group(0) @binding(1) var<storage, read_write> output: array<{{element}}>;

var<workgroup> shared_data: array<{{element}}, {{width}}>;

{{halving_tree}}

@compute @workgroup_size({{width}})
fn main(@builtin(local_invocation_id) local_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    // Long chains spread over a second grid dimension; the grid's spare workgroups own no block.
    let block = workgroup_id.y * groups.x + workgroup_id.x;
    if (block >= arrayLength(&output)) {
        return;
    }
    let lane = local_id.x;
    let i = block * {{width}}u + lane;
    var value = {{element}}({{identity}});
    if (i < arrayLength(&input)) {
        value = input[i];
    }
    shared_data[lane] = value;
    workgroupBarrier();
    halving_tree(lane);
    if (lane == 0u) {
        output[block] = shared_data[0];
    }
}
