// "tarvex-scalar" over vec4 views, for an element count that is a multiple of 4: out[i] =
// {{expression}} of lhs = a[i], rhs = the uniform scalar for the elements of two consecutive
// vec4s per invocation.
{{functions}}
@group(0) @binding(0) var<storage, read> a: array<vec4<{{element}}>>;
@group(0) @binding(1) var<uniform> scalar: {{element}};
@group(0) @binding(2) var<storage, read_write> out: array<vec4<{{element}}>>;

fn tarvex_element(lhs: {{element}}, rhs: {{element}}) -> {{element}} {
    return {{expression}};
}

fn tarvex_quad(q: u32, rhs: {{element}}) -> vec4<{{element}}> {
    let l = a[q];
    return vec4<{{element}}>(tarvex_element(l.x, rhs), tarvex_element(l.y, rhs), tarvex_element(l.z, rhs),
                             tarvex_element(l.w, rhs));
}

@compute @workgroup_size({{workgroup_size}})
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let first = (gid.y * groups.x * {{workgroup_size}}u + gid.x) * 2u;
    let quads = arrayLength(&out);
    if (first >= quads) {
        return;
    }
    let rhs = scalar;
    out[first] = tarvex_quad(first, rhs);
    if (first + 1u < quads) {
        out[first + 1u] = tarvex_quad(first + 1u, rhs);
    }
}
