// "tarvex-syrk": C -= P·Pᵀ on the lower triangle of C, where P (rows x panel_cols) is the panel
// of L21 rows beside C in the same buffer. Workgroup (x, y) covers rows y*16.. and 64 columns
// from x*64; each invocation keeps 16 x 8 outputs in registers: rows y*16 + i, columns
// x*64 + lane + 8*j. The rows' panel entries are one address for all invocations (a broadcast).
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

@compute @workgroup_size(8, 1, 1)
fn main(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    let rows = syrk_meta.shape.x;
    let cols = syrk_meta.shape.y;
    let width = syrk_meta.panel_cols;
    let row0 = wid.y * 16u;
    if (wid.x * 64u > row0 + 15u) {
        return;
    }
    let col0 = wid.x * 64u + lid.x;
    let p0 = syrk_meta.panel_offset + min(row0 + 0u, rows - 1u) * syrk_meta.panel_stride;
    let p1 = syrk_meta.panel_offset + min(row0 + 1u, rows - 1u) * syrk_meta.panel_stride;
    let p2 = syrk_meta.panel_offset + min(row0 + 2u, rows - 1u) * syrk_meta.panel_stride;
    let p3 = syrk_meta.panel_offset + min(row0 + 3u, rows - 1u) * syrk_meta.panel_stride;
    let p4 = syrk_meta.panel_offset + min(row0 + 4u, rows - 1u) * syrk_meta.panel_stride;
    let p5 = syrk_meta.panel_offset + min(row0 + 5u, rows - 1u) * syrk_meta.panel_stride;
    let p6 = syrk_meta.panel_offset + min(row0 + 6u, rows - 1u) * syrk_meta.panel_stride;
    let p7 = syrk_meta.panel_offset + min(row0 + 7u, rows - 1u) * syrk_meta.panel_stride;
    let p8 = syrk_meta.panel_offset + min(row0 + 8u, rows - 1u) * syrk_meta.panel_stride;
    let p9 = syrk_meta.panel_offset + min(row0 + 9u, rows - 1u) * syrk_meta.panel_stride;
    let p10 = syrk_meta.panel_offset + min(row0 + 10u, rows - 1u) * syrk_meta.panel_stride;
    let p11 = syrk_meta.panel_offset + min(row0 + 11u, rows - 1u) * syrk_meta.panel_stride;
    let p12 = syrk_meta.panel_offset + min(row0 + 12u, rows - 1u) * syrk_meta.panel_stride;
    let p13 = syrk_meta.panel_offset + min(row0 + 13u, rows - 1u) * syrk_meta.panel_stride;
    let p14 = syrk_meta.panel_offset + min(row0 + 14u, rows - 1u) * syrk_meta.panel_stride;
    let p15 = syrk_meta.panel_offset + min(row0 + 15u, rows - 1u) * syrk_meta.panel_stride;
    let q0 = syrk_meta.panel_offset + min(col0 + 0u, rows - 1u) * syrk_meta.panel_stride;
    let q1 = syrk_meta.panel_offset + min(col0 + 8u, rows - 1u) * syrk_meta.panel_stride;
    let q2 = syrk_meta.panel_offset + min(col0 + 16u, rows - 1u) * syrk_meta.panel_stride;
    let q3 = syrk_meta.panel_offset + min(col0 + 24u, rows - 1u) * syrk_meta.panel_stride;
    let q4 = syrk_meta.panel_offset + min(col0 + 32u, rows - 1u) * syrk_meta.panel_stride;
    let q5 = syrk_meta.panel_offset + min(col0 + 40u, rows - 1u) * syrk_meta.panel_stride;
    let q6 = syrk_meta.panel_offset + min(col0 + 48u, rows - 1u) * syrk_meta.panel_stride;
    let q7 = syrk_meta.panel_offset + min(col0 + 56u, rows - 1u) * syrk_meta.panel_stride;
    var s0_0: {{element}} = {{zero}}; var s0_1: {{element}} = {{zero}}; var s0_2: {{element}} = {{zero}}; var s0_3: {{element}} = {{zero}}; var s0_4: {{element}} = {{zero}}; var s0_5: {{element}} = {{zero}}; var s0_6: {{element}} = {{zero}}; var s0_7: {{element}} = {{zero}};
    var s1_0: {{element}} = {{zero}}; var s1_1: {{element}} = {{zero}}; var s1_2: {{element}} = {{zero}}; var s1_3: {{element}} = {{zero}}; var s1_4: {{element}} = {{zero}}; var s1_5: {{element}} = {{zero}}; var s1_6: {{element}} = {{zero}}; var s1_7: {{element}} = {{zero}};
    var s2_0: {{element}} = {{zero}}; var s2_1: {{element}} = {{zero}}; var s2_2: {{element}} = {{zero}}; var s2_3: {{element}} = {{zero}}; var s2_4: {{element}} = {{zero}}; var s2_5: {{element}} = {{zero}}; var s2_6: {{element}} = {{zero}}; var s2_7: {{element}} = {{zero}};
    var s3_0: {{element}} = {{zero}}; var s3_1: {{element}} = {{zero}}; var s3_2: {{element}} = {{zero}}; var s3_3: {{element}} = {{zero}}; var s3_4: {{element}} = {{zero}}; var s3_5: {{element}} = {{zero}}; var s3_6: {{element}} = {{zero}}; var s3_7: {{element}} = {{zero}};
    var s4_0: {{element}} = {{zero}}; var s4_1: {{element}} = {{zero}}; var s4_2: {{element}} = {{zero}}; var s4_3: {{element}} = {{zero}}; var s4_4: {{element}} = {{zero}}; var s4_5: {{element}} = {{zero}}; var s4_6: {{element}} = {{zero}}; var s4_7: {{element}} = {{zero}};
    var s5_0: {{element}} = {{zero}}; var s5_1: {{element}} = {{zero}}; var s5_2: {{element}} = {{zero}}; var s5_3: {{element}} = {{zero}}; var s5_4: {{element}} = {{zero}}; var s5_5: {{element}} = {{zero}}; var s5_6: {{element}} = {{zero}}; var s5_7: {{element}} = {{zero}};
    var s6_0: {{element}} = {{zero}}; var s6_1: {{element}} = {{zero}}; var s6_2: {{element}} = {{zero}}; var s6_3: {{element}} = {{zero}}; var s6_4: {{element}} = {{zero}}; var s6_5: {{element}} = {{zero}}; var s6_6: {{element}} = {{zero}}; var s6_7: {{element}} = {{zero}};
    var s7_0: {{element}} = {{zero}}; var s7_1: {{element}} = {{zero}}; var s7_2: {{element}} = {{zero}}; var s7_3: {{element}} = {{zero}}; var s7_4: {{element}} = {{zero}}; var s7_5: {{element}} = {{zero}}; var s7_6: {{element}} = {{zero}}; var s7_7: {{element}} = {{zero}};
    var s8_0: {{element}} = {{zero}}; var s8_1: {{element}} = {{zero}}; var s8_2: {{element}} = {{zero}}; var s8_3: {{element}} = {{zero}}; var s8_4: {{element}} = {{zero}}; var s8_5: {{element}} = {{zero}}; var s8_6: {{element}} = {{zero}}; var s8_7: {{element}} = {{zero}};
    var s9_0: {{element}} = {{zero}}; var s9_1: {{element}} = {{zero}}; var s9_2: {{element}} = {{zero}}; var s9_3: {{element}} = {{zero}}; var s9_4: {{element}} = {{zero}}; var s9_5: {{element}} = {{zero}}; var s9_6: {{element}} = {{zero}}; var s9_7: {{element}} = {{zero}};
    var s10_0: {{element}} = {{zero}}; var s10_1: {{element}} = {{zero}}; var s10_2: {{element}} = {{zero}}; var s10_3: {{element}} = {{zero}}; var s10_4: {{element}} = {{zero}}; var s10_5: {{element}} = {{zero}}; var s10_6: {{element}} = {{zero}}; var s10_7: {{element}} = {{zero}};
    var s11_0: {{element}} = {{zero}}; var s11_1: {{element}} = {{zero}}; var s11_2: {{element}} = {{zero}}; var s11_3: {{element}} = {{zero}}; var s11_4: {{element}} = {{zero}}; var s11_5: {{element}} = {{zero}}; var s11_6: {{element}} = {{zero}}; var s11_7: {{element}} = {{zero}};
    var s12_0: {{element}} = {{zero}}; var s12_1: {{element}} = {{zero}}; var s12_2: {{element}} = {{zero}}; var s12_3: {{element}} = {{zero}}; var s12_4: {{element}} = {{zero}}; var s12_5: {{element}} = {{zero}}; var s12_6: {{element}} = {{zero}}; var s12_7: {{element}} = {{zero}};
    var s13_0: {{element}} = {{zero}}; var s13_1: {{element}} = {{zero}}; var s13_2: {{element}} = {{zero}}; var s13_3: {{element}} = {{zero}}; var s13_4: {{element}} = {{zero}}; var s13_5: {{element}} = {{zero}}; var s13_6: {{element}} = {{zero}}; var s13_7: {{element}} = {{zero}};
    var s14_0: {{element}} = {{zero}}; var s14_1: {{element}} = {{zero}}; var s14_2: {{element}} = {{zero}}; var s14_3: {{element}} = {{zero}}; var s14_4: {{element}} = {{zero}}; var s14_5: {{element}} = {{zero}}; var s14_6: {{element}} = {{zero}}; var s14_7: {{element}} = {{zero}};
    var s15_0: {{element}} = {{zero}}; var s15_1: {{element}} = {{zero}}; var s15_2: {{element}} = {{zero}}; var s15_3: {{element}} = {{zero}}; var s15_4: {{element}} = {{zero}}; var s15_5: {{element}} = {{zero}}; var s15_6: {{element}} = {{zero}}; var s15_7: {{element}} = {{zero}};
    for (var kk = 0u; kk < width; kk = kk + 1u) {
        let y0 = trail[q0 + kk];
        let y1 = trail[q1 + kk];
        let y2 = trail[q2 + kk];
        let y3 = trail[q3 + kk];
        let y4 = trail[q4 + kk];
        let y5 = trail[q5 + kk];
        let y6 = trail[q6 + kk];
        let y7 = trail[q7 + kk];
        let x0 = trail[p0 + kk];
        s0_0 = s0_0 + x0 * y0; s0_1 = s0_1 + x0 * y1; s0_2 = s0_2 + x0 * y2; s0_3 = s0_3 + x0 * y3; s0_4 = s0_4 + x0 * y4; s0_5 = s0_5 + x0 * y5; s0_6 = s0_6 + x0 * y6; s0_7 = s0_7 + x0 * y7;
        let x1 = trail[p1 + kk];
        s1_0 = s1_0 + x1 * y0; s1_1 = s1_1 + x1 * y1; s1_2 = s1_2 + x1 * y2; s1_3 = s1_3 + x1 * y3; s1_4 = s1_4 + x1 * y4; s1_5 = s1_5 + x1 * y5; s1_6 = s1_6 + x1 * y6; s1_7 = s1_7 + x1 * y7;
        let x2 = trail[p2 + kk];
        s2_0 = s2_0 + x2 * y0; s2_1 = s2_1 + x2 * y1; s2_2 = s2_2 + x2 * y2; s2_3 = s2_3 + x2 * y3; s2_4 = s2_4 + x2 * y4; s2_5 = s2_5 + x2 * y5; s2_6 = s2_6 + x2 * y6; s2_7 = s2_7 + x2 * y7;
        let x3 = trail[p3 + kk];
        s3_0 = s3_0 + x3 * y0; s3_1 = s3_1 + x3 * y1; s3_2 = s3_2 + x3 * y2; s3_3 = s3_3 + x3 * y3; s3_4 = s3_4 + x3 * y4; s3_5 = s3_5 + x3 * y5; s3_6 = s3_6 + x3 * y6; s3_7 = s3_7 + x3 * y7;
        let x4 = trail[p4 + kk];
        s4_0 = s4_0 + x4 * y0; s4_1 = s4_1 + x4 * y1; s4_2 = s4_2 + x4 * y2; s4_3 = s4_3 + x4 * y3; s4_4 = s4_4 + x4 * y4; s4_5 = s4_5 + x4 * y5; s4_6 = s4_6 + x4 * y6; s4_7 = s4_7 + x4 * y7;
        let x5 = trail[p5 + kk];
        s5_0 = s5_0 + x5 * y0; s5_1 = s5_1 + x5 * y1; s5_2 = s5_2 + x5 * y2; s5_3 = s5_3 + x5 * y3; s5_4 = s5_4 + x5 * y4; s5_5 = s5_5 + x5 * y5; s5_6 = s5_6 + x5 * y6; s5_7 = s5_7 + x5 * y7;
        let x6 = trail[p6 + kk];
        s6_0 = s6_0 + x6 * y0; s6_1 = s6_1 + x6 * y1; s6_2 = s6_2 + x6 * y2; s6_3 = s6_3 + x6 * y3; s6_4 = s6_4 + x6 * y4; s6_5 = s6_5 + x6 * y5; s6_6 = s6_6 + x6 * y6; s6_7 = s6_7 + x6 * y7;
        let x7 = trail[p7 + kk];
        s7_0 = s7_0 + x7 * y0; s7_1 = s7_1 + x7 * y1; s7_2 = s7_2 + x7 * y2; s7_3 = s7_3 + x7 * y3; s7_4 = s7_4 + x7 * y4; s7_5 = s7_5 + x7 * y5; s7_6 = s7_6 + x7 * y6; s7_7 = s7_7 + x7 * y7;
        let x8 = trail[p8 + kk];
        s8_0 = s8_0 + x8 * y0; s8_1 = s8_1 + x8 * y1; s8_2 = s8_2 + x8 * y2; s8_3 = s8_3 + x8 * y3; s8_4 = s8_4 + x8 * y4; s8_5 = s8_5 + x8 * y5; s8_6 = s8_6 + x8 * y6; s8_7 = s8_7 + x8 * y7;
        let x9 = trail[p9 + kk];
        s9_0 = s9_0 + x9 * y0; s9_1 = s9_1 + x9 * y1; s9_2 = s9_2 + x9 * y2; s9_3 = s9_3 + x9 * y3; s9_4 = s9_4 + x9 * y4; s9_5 = s9_5 + x9 * y5; s9_6 = s9_6 + x9 * y6; s9_7 = s9_7 + x9 * y7;
        let x10 = trail[p10 + kk];
        s10_0 = s10_0 + x10 * y0; s10_1 = s10_1 + x10 * y1; s10_2 = s10_2 + x10 * y2; s10_3 = s10_3 + x10 * y3; s10_4 = s10_4 + x10 * y4; s10_5 = s10_5 + x10 * y5; s10_6 = s10_6 + x10 * y6; s10_7 = s10_7 + x10 * y7;
        let x11 = trail[p11 + kk];
        s11_0 = s11_0 + x11 * y0; s11_1 = s11_1 + x11 * y1; s11_2 = s11_2 + x11 * y2; s11_3 = s11_3 + x11 * y3; s11_4 = s11_4 + x11 * y4; s11_5 = s11_5 + x11 * y5; s11_6 = s11_6 + x11 * y6; s11_7 = s11_7 + x11 * y7;
        let x12 = trail[p12 + kk];
        s12_0 = s12_0 + x12 * y0; s12_1 = s12_1 + x12 * y1; s12_2 = s12_2 + x12 * y2; s12_3 = s12_3 + x12 * y3; s12_4 = s12_4 + x12 * y4; s12_5 = s12_5 + x12 * y5; s12_6 = s12_6 + x12 * y6; s12_7 = s12_7 + x12 * y7;
        let x13 = trail[p13 + kk];
        s13_0 = s13_0 + x13 * y0; s13_1 = s13_1 + x13 * y1; s13_2 = s13_2 + x13 * y2; s13_3 = s13_3 + x13 * y3; s13_4 = s13_4 + x13 * y4; s13_5 = s13_5 + x13 * y5; s13_6 = s13_6 + x13 * y6; s13_7 = s13_7 + x13 * y7;
        let x14 = trail[p14 + kk];
        s14_0 = s14_0 + x14 * y0; s14_1 = s14_1 + x14 * y1; s14_2 = s14_2 + x14 * y2; s14_3 = s14_3 + x14 * y3; s14_4 = s14_4 + x14 * y4; s14_5 = s14_5 + x14 * y5; s14_6 = s14_6 + x14 * y6; s14_7 = s14_7 + x14 * y7;
        let x15 = trail[p15 + kk];
        s15_0 = s15_0 + x15 * y0; s15_1 = s15_1 + x15 * y1; s15_2 = s15_2 + x15 * y2; s15_3 = s15_3 + x15 * y3; s15_4 = s15_4 + x15 * y4; s15_5 = s15_5 + x15 * y5; s15_6 = s15_6 + x15 * y6; s15_7 = s15_7 + x15 * y7;
    }
    if (row0 + 0u < rows) {
        let row = row0 + 0u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s0_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s0_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s0_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s0_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s0_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s0_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s0_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s0_7; }
    }
    if (row0 + 1u < rows) {
        let row = row0 + 1u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s1_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s1_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s1_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s1_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s1_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s1_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s1_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s1_7; }
    }
    if (row0 + 2u < rows) {
        let row = row0 + 2u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s2_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s2_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s2_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s2_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s2_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s2_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s2_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s2_7; }
    }
    if (row0 + 3u < rows) {
        let row = row0 + 3u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s3_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s3_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s3_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s3_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s3_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s3_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s3_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s3_7; }
    }
    if (row0 + 4u < rows) {
        let row = row0 + 4u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s4_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s4_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s4_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s4_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s4_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s4_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s4_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s4_7; }
    }
    if (row0 + 5u < rows) {
        let row = row0 + 5u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s5_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s5_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s5_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s5_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s5_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s5_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s5_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s5_7; }
    }
    if (row0 + 6u < rows) {
        let row = row0 + 6u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s6_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s6_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s6_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s6_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s6_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s6_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s6_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s6_7; }
    }
    if (row0 + 7u < rows) {
        let row = row0 + 7u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s7_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s7_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s7_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s7_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s7_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s7_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s7_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s7_7; }
    }
    if (row0 + 8u < rows) {
        let row = row0 + 8u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s8_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s8_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s8_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s8_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s8_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s8_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s8_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s8_7; }
    }
    if (row0 + 9u < rows) {
        let row = row0 + 9u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s9_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s9_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s9_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s9_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s9_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s9_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s9_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s9_7; }
    }
    if (row0 + 10u < rows) {
        let row = row0 + 10u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s10_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s10_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s10_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s10_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s10_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s10_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s10_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s10_7; }
    }
    if (row0 + 11u < rows) {
        let row = row0 + 11u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s11_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s11_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s11_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s11_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s11_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s11_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s11_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s11_7; }
    }
    if (row0 + 12u < rows) {
        let row = row0 + 12u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s12_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s12_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s12_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s12_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s12_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s12_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s12_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s12_7; }
    }
    if (row0 + 13u < rows) {
        let row = row0 + 13u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s13_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s13_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s13_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s13_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s13_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s13_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s13_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s13_7; }
    }
    if (row0 + 14u < rows) {
        let row = row0 + 14u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s14_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s14_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s14_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s14_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s14_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s14_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s14_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s14_7; }
    }
    if (row0 + 15u < rows) {
        let row = row0 + 15u;
        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;
        if (col0 + 0u < cols && col0 + 0u <= row) { let at = c_row + (col0 + 0u) * syrk_meta.strides.y; trail[at] = trail[at] - s15_0; }
        if (col0 + 8u < cols && col0 + 8u <= row) { let at = c_row + (col0 + 8u) * syrk_meta.strides.y; trail[at] = trail[at] - s15_1; }
        if (col0 + 16u < cols && col0 + 16u <= row) { let at = c_row + (col0 + 16u) * syrk_meta.strides.y; trail[at] = trail[at] - s15_2; }
        if (col0 + 24u < cols && col0 + 24u <= row) { let at = c_row + (col0 + 24u) * syrk_meta.strides.y; trail[at] = trail[at] - s15_3; }
        if (col0 + 32u < cols && col0 + 32u <= row) { let at = c_row + (col0 + 32u) * syrk_meta.strides.y; trail[at] = trail[at] - s15_4; }
        if (col0 + 40u < cols && col0 + 40u <= row) { let at = c_row + (col0 + 40u) * syrk_meta.strides.y; trail[at] = trail[at] - s15_5; }
        if (col0 + 48u < cols && col0 + 48u <= row) { let at = c_row + (col0 + 48u) * syrk_meta.strides.y; trail[at] = trail[at] - s15_6; }
        if (col0 + 56u < cols && col0 + 56u <= row) { let at = c_row + (col0 + 56u) * syrk_meta.strides.y; trail[at] = trail[at] - s15_7; }
    }
}
