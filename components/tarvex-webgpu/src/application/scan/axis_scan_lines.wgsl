// "tarvex-axis-scan-lines": the same scans as "tarvex-axis-scan", one invocation per line, so that
// many short lines share a workgroup instead of paying a workgroup each. Every output keeps its
// bits: the invocation walks the chunks of ceil(len / width) elements that the wide kernel's lanes
// would scan, in order, and adds to each chunk's local scan the running combination of the earlier
// chunks' totals, exactly the operands the wide kernel combines. (The wide kernel's trailing empty
// chunks only follow every element, so skipping them changes nothing.) For axis 0, neighbouring
// invocations read neighbouring columns.
{{walk}}

@compute @workgroup_size({{lines_per_workgroup}})
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let line = gid.y * groups.x * {{lines_per_workgroup}}u + gid.x;
    if (line >= scan_meta.offsets.w) {
        return;
    }
    var len = scan_meta.input_shape.y;
    if ((scan_meta.offsets.z & 1u) == 0u) {
        len = scan_meta.input_shape.x;
    }
    let chunk_len = (len + {{width}}u - 1u) / {{width}}u;

    var prefix = {{element}}({{identity}});
    for (var start = 0u; start < len; start = start + chunk_len) {
        let end = min(start + chunk_len, len);
        var local_acc = {{element}}({{identity}});
        for (var s = start; s < end; s = s + 1u) {
            let at = position(line, s, len);
            {
                let lhs = local_acc;
                let rhs = input[source_offset(at.x, at.y)];
                local_acc = {{combine}};
            }
            let lhs = prefix;
            let rhs = local_acc;
            output[dest_offset(at.x, at.y)] = {{combine}};
        }
        let lhs = prefix;
        let rhs = local_acc;
        prefix = {{combine}};
    }
}
