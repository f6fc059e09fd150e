// Ceiling c = a + b: vec4s in a grid-stride loop (fewer, longer invocations).

@group(0) @binding(0) var<storage, read> a: array<vec4<f32>>;
@group(0) @binding(1) var<storage, read> b: array<vec4<f32>>;
@group(0) @binding(2) var<storage, read_write> c: array<vec4<f32>>;
@compute @workgroup_size(256)
fn main(@builtin(global_invocation_id) g: vec3<u32>, @builtin(num_workgroups) ng: vec3<u32>) {
    let T = ng.x * 256u; let n = arrayLength(&c);
    for (var i = g.x; i < n; i += T) { c[i] = a[i] + b[i]; }
}
