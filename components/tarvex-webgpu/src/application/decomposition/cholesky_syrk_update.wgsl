// "tarvex-syrk": C -= P·Pᵀ on the lower triangle of C, where P (rows x panel_cols) is the panel
// of L21 rows beside C in the same buffer. Workgroup (x, y) covers rows y*{{rows}}.. and {{width}} columns
// from x*{{width}}; each invocation keeps {{rows}} x {{columns}} outputs in registers (rows y*{{rows}} + i, columns
// x*{{width}} + lane + {{lanes}}*j) and stores them from a local array in one loop. The rows' panel entries are one address for all invocations (a broadcast).
// Each output sums P[row][i]·P[col][i] in ascending i from zero, multiply and add rounded
// separately, and is subtracted from C once at the end. Workgroups wholly above the diagonal
// return at once; entries above C's diagonal are never written: the upper triangle of the
// working matrix keeps its input values until the host overwrites the whole matrix with L.
struct SyrkMeta {
    shape: vec2<u32>,    // rows, columns of C
    strides: vec2<u32>,  // row stride, column stride of C
    offset: u32,         // element offset of C[0][0]
    panel_cols: u32,     // inner dimension: the block width
    panel_offset: u32,   // element offset of P[0][0]
    panel_stride: u32,   // row stride of P
}

@group(0) @binding(0) var<storage, read_write> trail: array<{{element}}>;
@group(0) @binding(1) var<uniform> syrk_meta: SyrkMeta;

@compute @workgroup_size({{lanes}}, 1, 1)
fn main(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    let rows = syrk_meta.shape.x;
    let cols = syrk_meta.shape.y;
    let width = syrk_meta.panel_cols;
    let row0 = wid.y * {{rows}}u;
    if (wid.x * {{width}}u > row0 + {{last_row}}u) {
        return;
    }
    let col0 = wid.x * {{width}}u + lid.x;
{{p_rows}}
{{q_columns}}
{{sums}}
    for (var kk = 0u; kk < width; kk = kk + 1u) {
{{q_loads}}
{{products}}
    }
{{block}}
    for (var t = 0u; t < {{rows}}u * {{columns}}u; t = t + 1u) {
        let row = row0 + t / {{columns}}u;
        let col = col0 + (t % {{columns}}u) * {{lanes}}u;
        if (row < rows && col < cols && col <= row) {
            let at = syrk_meta.offset + row * syrk_meta.strides.x + col * syrk_meta.strides.y;
            trail[at] = trail[at] - block[t];
        }
    }
}
