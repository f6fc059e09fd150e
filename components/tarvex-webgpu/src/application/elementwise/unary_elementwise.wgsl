// "tarvex-unary": out[i] = {{expression}} of x = a[i], four consecutive elements per invocation
// (the last invocation takes the 1-3 left over), over buffers of any length.
{{functions}}
@group(0) @binding(0) var<storage, read> a: array<{{element}}>;
@group(0) @binding(1) var<storage, read_write> out: array<{{element}}>;

fn tarvex_element(x: {{element}}) -> {{element}} {
    return {{expression}};
}

@compute @workgroup_size({{workgroup_size}})
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    // Launches wider than one grid row go on in the next row.
    let first = (gid.y * groups.x * {{workgroup_size}}u + gid.x) * 4u;
    let n = arrayLength(&out);
    if (first >= n) {
        return;
    }
    if (n - first >= 4u) {
        out[first] = tarvex_element(a[first]);
        out[first + 1u] = tarvex_element(a[first + 1u]);
        out[first + 2u] = tarvex_element(a[first + 2u]);
        out[first + 3u] = tarvex_element(a[first + 3u]);
        return;
    }
    for (var i = first; i < n; i = i + 1u) {
        out[i] = tarvex_element(a[i]);
    }
}
