// The smallest useful dispatch: one invocation writes one element (the driver's floor).

@group(0) @binding(0) var<storage, read> a: array<f32>;
@group(0) @binding(1) var<storage, read_write> c: array<f32>;
@compute @workgroup_size(1)
fn main() { c[0] = a[0] + 1.0; }
