// Before several elements per invocation: "tarvex-strided-unary": out[o_off] = {{expression}} of x = a[a_off].
{{meta}}

@group(0) @binding(0) var<uniform> lmeta: Meta;
@group(0) @binding(1) var<storage, read> a: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> out: array<{{element}}>;

@compute @workgroup_size({{workgroup_size}}, 1, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let i = gid.y * groups.x * {{workgroup_size}}u + gid.x;
    if (i >= lmeta.offsets.w) {
        return;
    }
{{index}}
    let x = a[u32(a_off)];
    out[u32(o_off)] = {{expression}};
}
