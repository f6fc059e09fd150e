// "tarvex-reduction": block b (elements b * width .. b * width + width - 1 of `input`, the
// identity past its end) folds into output[b] by the halving tree over its width positions. A
// workgroup covers {{blocks}} consecutive blocks with {{lanes}} invocations each: lane l of a block
// reads positions l, l + {{lanes}}, ... (adjacent lanes read adjacent addresses) and walks the
// tree's levels of stride >= {{lanes}} in registers; after the one barrier, one invocation per
// block walks the last levels over the lanes' values.
// The source (binding 0, and any record beside it) supplies `source_length()` and
// `element_or_identity(i, n)`: a whole buffer (reduction_source.wgsl), or a map over a strided view.
{{source}}
@group(0) @binding(1) var<storage, read_write> output: array<{{element}}>;

var<workgroup> shared_data: array<{{element}}, {{workgroup_size}}>;

{{combine_function}}
@compute @workgroup_size({{workgroup_size}})
fn main(@builtin(local_invocation_id) local_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    // Long chains spread over a second grid dimension; blocks past the last own nothing.
    let first_block = (workgroup_id.y * groups.x + workgroup_id.x) * {{blocks}}u;
    let n = source_length();
    let base = (first_block + local_id.x / {{lanes}}u) * {{width}}u + local_id.x % {{lanes}}u;
{{lane_tree}}
    shared_data[local_id.x] = lane_total;
    workgroupBarrier();
    let block = first_block + local_id.x;
    if (local_id.x < {{blocks}}u && block < arrayLength(&output)) {
        let first = local_id.x * {{lanes}}u;
{{block_tree}}
        output[block] = block_total;
    }
}
