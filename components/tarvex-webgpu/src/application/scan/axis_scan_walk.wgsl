// The axis scans' uniform record, bindings and walk, shared by "tarvex-axis-scan" and
// "tarvex-axis-scan-lines": where step s of a line reads and writes.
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
