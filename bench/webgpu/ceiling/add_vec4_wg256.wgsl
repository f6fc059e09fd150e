// Ceiling c = a + b: one vec4 per invocation, the 2-D grid folded into a flat index.

@group(0) @binding(0) var<storage, read> a: array<vec4<f32>>;
@group(0) @binding(1) var<storage, read> b: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read_write> c: array<vec4<f32>>;
@compute @workgroup_size(256)
fn main(@builtin(global_invocation_id) g: vec3<u32>, @builtin(num_workgroups) ng: vec3<u32>) {
    let i = g.y * ng.x * 256u + g.x;
    if (i < arrayLength(&c)) { c[i] = a[i] + b[i]; }
}
