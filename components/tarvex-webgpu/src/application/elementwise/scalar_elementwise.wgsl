// "tarvex-scalar": out[i] = {{expression}} of lhs = a[i], rhs = the uniform scalar, four
// consecutive elements per invocation (the last invocation takes the 1-3 left over), over
// buffers of any length.
{{functions}}
@group(0) @binding(0) var<storage, read> a: array<{{element}}>;
@group(0) @binding(1) var<uniform> scalar: {{element}};
@group(0) @binding(2) var<storage, read_write> out: array<{{element}}>;

fn tarvex_element(lhs: {{element}}, rhs: {{element}}) -> {{element}} {
    return {{expression}};
}

@compute @workgroup_size({{workgroup_size}})
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let first = (gid.y * groups.x * {{workgroup_size}}u + gid.x) * 4u;
    let n = arrayLength(&out);
    if (first >= n) {
        return;
    }
    let rhs = scalar;
    if (n - first >= 4u) {
        out[first] = tarvex_element(a[first], rhs);
        out[first + 1u] = tarvex_element(a[first + 1u], rhs);
        out[first + 2u] = tarvex_element(a[first + 2u], rhs);
        out[first + 3u] = tarvex_element(a[first + 3u], rhs);
        return;
    }
    for (var i = first; i < n; i = i + 1u) {
        out[i] = tarvex_element(a[i], rhs);
    }
}
