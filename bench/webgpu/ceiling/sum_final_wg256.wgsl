// Ceiling sum, second pass: one workgroup folds every partial into out[0].
@group(0) @binding(0) var<storage, read> partial: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;
var<workgroup> s: array<f32, 256>;
@compute @workgroup_size(256)
fn main(@builtin(local_invocation_id) l: vec3<u32>) {
    var acc = 0.0; let n = arrayLength(&partial);
    for (var i = l.x; i < n; i += 256u) { acc += partial[i]; }
    s[l.x] = acc;
    workgroupBarrier();
    if (l.x < 128u) { s[l.x] += s[l.x + 128u]; }
    workgroupBarrier();
    if (l.x < 64u) { s[l.x] += s[l.x + 64u]; }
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
    if (l.x == 0u) { out[0] = s[0]; }
}
