// "tarvex-map-reduction": workgroup w maps elements w * {{width}} .. w * {{width}} + {{width}} - 1
// of the (a, b) pair, read through their strided layouts, to one value each ({{map}}) and folds
// them by a halving tree into out[w]; lanes past the input contribute the identity, so a block
// sum is exact and a maximum is never raised by padding.
{{meta}}

@group(0) @binding(0) var<uniform> lmeta: Meta;
@group(0) @binding(1) var<storage, read> a: array<{{element}}>;
@group(0) @binding(2) var<storage, read> b: array<{{element}}>;
@group(0) @binding(3) var<storage, read_write> out: array<{{element}}>;

var<workgroup> shared_data: array<{{element}}, {{width}}>;

{{halving_tree}}

@compute @workgroup_size({{width}}, 1, 1)
fn main(@builtin(local_invocation_id) local_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    // Long inputs spread over a second grid dimension; the grid's spare workgroups own no block.
    let block = workgroup_id.y * groups.x + workgroup_id.x;
    if (block >= arrayLength(&out)) {
        return;
    }
    let lane = local_id.x;
    let i = block * {{width}}u + lane;
    var value = {{element}}({{identity}});
    if (i < lmeta.offsets.w) {
{{index}}
        let lhs = a[u32(a_off)];
        let rhs = b[u32(b_off)];
        value = {{map}};
    }
    shared_data[lane] = value;
    workgroupBarrier();
    halving_tree(lane);
    if (lane == 0u) {
        out[block] = shared_data[0];
    }
}
