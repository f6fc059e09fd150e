// "tarvex-strided-unary": out[o_off] = {{expression}} of x = a[a_off], for
// {{elements_per_invocation}} consecutive elements (row-major over the output's shape) per
// invocation. The first element's offsets come from the full index decomposition; the next ones
// step along the last axis while they stay in its row, which gives the same offsets without the
// divisions.
{{meta}}
{{index}}

@group(0) @binding(0) var<uniform> lmeta: Meta;
@group(0) @binding(1) var<storage, read> a: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> out: array<{{element}}>;

fn tarvex_element(x: {{element}}) -> {{element}} {
    return {{expression}};
}

// (a_off, o_off) of element i.
fn tarvex_offsets(i: u32) -> vec2<i32> {
    return strided_offsets(lmeta, i).xz;
}

@compute @workgroup_size({{workgroup_size}}, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let first = (gid.y * groups.x * {{workgroup_size}}u + gid.x) * {{elements_per_invocation}}u;
    let count = lmeta.offsets.w;
    if (first >= count) {
        return;
    }
    let columns = lmeta.shape[3];
    let steps = min(count - first, {{elements_per_invocation}}u);
    var column = first % columns;
    var offsets = tarvex_offsets(first);
    out[u32(offsets.y)] = tarvex_element(a[u32(offsets.x)]);
    for (var k = 1u; k < steps; k = k + 1u) {
        column = column + 1u;
        if (column < columns) {
            offsets = offsets + vec2<i32>(lmeta.a_strides[3], lmeta.out_strides[3]);
        } else {
            column = 0u;
            offsets = tarvex_offsets(first + k);
        }
        out[u32(offsets.y)] = tarvex_element(a[u32(offsets.x)]);
    }
}
