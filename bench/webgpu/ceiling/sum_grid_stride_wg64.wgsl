// Ceiling sum, first pass, in workgroups of 64 (more of them): as sum_grid_stride_wg256.
@group(0) @binding(0) var<storage, read> x: array<vec4<f32>>;
@group(0) @binding(1) var<storage, read_write> partial: array<f32>;
var<workgroup> s: array<f32, 64>;
@compute @workgroup_size(64)
fn main(@builtin(global_invocation_id) g: vec3<u32>, @builtin(local_invocation_id) l: vec3<u32>,
        @builtin(workgroup_id) wg: vec3<u32>, @builtin(num_workgroups) ng: vec3<u32>) {
    let T = ng.x * 64u; let n4 = arrayLength(&x);
    var acc0 = vec4<f32>(0.0);
    var acc1 = vec4<f32>(0.0);
    var acc2 = vec4<f32>(0.0);
    var acc3 = vec4<f32>(0.0);
    var i = g.x;
    for (; i + 3u * T < n4; i += 4u * T) {
        acc0 += x[i + 0u * T];
        acc1 += x[i + 1u * T];
        acc2 += x[i + 2u * T];
        acc3 += x[i + 3u * T];
    }
    for (; i < n4; i += T) { acc0 += x[i]; }
    var acc = acc0 + acc1 + acc2 + acc3;
    s[l.x] = acc.x + acc.y + acc.z + acc.w;
    workgroupBarrier();
    if (l.x < 32u) { s[l.x] += s[l.x + 32u]; }
    workgroupBarrier();
    if (l.x < 16u) { s[l.x] += s[l.x + 16u]; }
    workgroupBarrier();
    if (l.x < 8u) { s[l.x] += s[l.x + 8u]; }
    workgroupBarrier();
    if (l.x < 4u) { s[l.x] += s[l.x + 4u]; }
    workgroupBarrier();
    if (l.x < 2u) { s[l.x] += s[l.x + 2u]; }
    workgroupBarrier();
    if (l.x < 1u) { s[l.x] += s[l.x + 1u]; }
    workgroupBarrier();
    if (l.x == 0u) { partial[wg.x] = s[0]; }
}
