// Before several elements per invocation: "tarvex-elementwise": out[i] = {{expression}} of lhs = a[i], rhs = b[i].
{{functions}}
@group(0) @binding(0) var<storage, read> a: array<{{element}}>;
@group(0) @binding(1) var<storage, read> b: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> out: array<{{element}}>;

@compute @workgroup_size({{workgroup_size}})
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let i = gid.y * groups.x * {{workgroup_size}}u + gid.x;
    if (i >= arrayLength(&out)) {
        return;
    }
    let lhs = a[i];
    let rhs = b[i];
    out[i] = {{expression}};
}
