// "tarvex-axis-scan": the inclusive scan of every line of a strided [rows, columns] input (a
// column for axis 0, a row for axis 1), one workgroup per line, written to a C-contiguous output.
// Each lane scans a contiguous chunk of ceil(len / width) elements into the output; lane 0 turns
// the chunk totals into exclusive prefixes; each lane then adds its prefix to its chunk. Bit 1 of
// the direction word walks each line from its last element to its first (suffix scans).
{{walk}}

var<workgroup> partial: array<{{element}}, {{width}}>;

@compute @workgroup_size({{width}})
fn main(@builtin(local_invocation_id) local_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    // Many lines spread over a second grid dimension; the grid's spare workgroups own none.
    let line = workgroup_id.y * groups.x + workgroup_id.x;
    if (line >= scan_meta.offsets.w) {
        return;
    }
    let lane = local_id.x;
    var len = scan_meta.input_shape.y;
    if ((scan_meta.offsets.z & 1u) == 0u) {
        len = scan_meta.input_shape.x;
    }
    let chunk_len = (len + {{width}}u - 1u) / {{width}}u;
    let start = min(lane * chunk_len, len);
    let end = min(start + chunk_len, len);

    var local_acc = {{element}}({{identity}});
    for (var s = start; s < end; s = s + 1u) {
        let at = position(line, s, len);
        let lhs = local_acc;
        let rhs = input[source_offset(at.x, at.y)];
        local_acc = {{combine}};
        output[dest_offset(at.x, at.y)] = local_acc;
    }
    partial[lane] = local_acc;
    workgroupBarrier();

    if (lane == 0u) {
        var running = {{element}}({{identity}});
        for (var chunk = 0u; chunk < {{width}}u; chunk = chunk + 1u) {
            let total = partial[chunk];
            partial[chunk] = running;
            let lhs = running;
            let rhs = total;
            running = {{combine}};
        }
    }
    workgroupBarrier();

    let prefix = partial[lane];
    for (var s = start; s < end; s = s + 1u) {
        let at = position(line, s, len);
        let out_at = dest_offset(at.x, at.y);
        let lhs = prefix;
        let rhs = output[out_at];
        output[out_at] = {{combine}};
    }
}
