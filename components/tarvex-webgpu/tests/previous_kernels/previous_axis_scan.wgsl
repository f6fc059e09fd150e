// The axis scan as it was when every line took a workgroup of `width` lanes: each lane scans a
// contiguous chunk of ceil(len / width) elements into the output, lane 0 turns the chunk totals
// into exclusive prefixes, each lane then adds its prefix to its chunk. Bit 1 of the direction
// word walks each line from its last element to its first.
struct AxisScanMeta {
    input_shape: vec2<u32>,
    input_strides: vec2<i32>,
    output_strides: vec2<i32>,
    // input_offset, output_offset, axis (plus 2 when reversed), line_count
    offsets: vec4<u32>,
}

@group(0) @binding(0) var<uniform> scan_meta: AxisScanMeta;
@group(0) @binding(1) var<storage, read> input: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> output: array<{{element}}>;

var<workgroup> partial: array<{{element}}, {{width}}>;

fn source_offset(row: u32, column: u32) -> u32 {
    return u32(i32(scan_meta.offsets.x) + i32(row) * scan_meta.input_strides.x +
               i32(column) * scan_meta.input_strides.y);
}

fn dest_offset(row: u32, column: u32) -> u32 {
    return u32(i32(scan_meta.offsets.y) + i32(row) * scan_meta.output_strides.x +
               i32(column) * scan_meta.output_strides.y);
}

// (row, column) of walking step s of `line`.
fn position(line: u32, s: u32, len: u32) -> vec2<u32> {
    var idx = s;
    if ((scan_meta.offsets.z & 2u) != 0u) {
        idx = len - 1u - s;
    }
    if ((scan_meta.offsets.z & 1u) == 0u) {
        return vec2<u32>(idx, line);
    }
    return vec2<u32>(line, idx);
}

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
