// "tarvex-gemm": C -= A·B for row-major regions that may lie in one buffer (the blocked LU binds
// its working matrix three times; the regions never overlap). Workgroup (x, y) covers rows
// y*16.. of C and 64 columns from x*64; each invocation keeps 16 x 8 outputs in registers:
// rows y*16 + i and columns x*64 + lane + 8*j. The row band comes from the workgroup id, so
// every read of A is one address for all invocations (a broadcast), and neighbouring
// invocations read neighbouring elements of B. Each output sums its products in ascending k
// from zero, multiply and add rounded separately, and is subtracted from C once at the end.
// Reads outside A or B are clamped to their last row or column and never stored.
struct GemmMeta {
    shape: vec4<u32>,    // rows of C, columns of C, inner dimension, 0
    strides: vec4<u32>,  // row strides of C, A, B, 0
    offsets: vec4<u32>,  // element offsets of C[0][0], A[0][0], B[0][0], 0
}

@group(0) @binding(0) var<storage, read_write> a_buf: array<{{element}}>;
@group(0) @binding(1) var<storage, read_write> b_buf: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> c_buf: array<{{element}}>;
@group(0) @binding(3) var<uniform> params: GemmMeta;

@compute @workgroup_size(8, 1, 1)
fn main(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    let m = params.shape.x;
    let n = params.shape.y;
    let k = params.shape.z;
    let row0 = wid.y * 16u;
    let col0 = wid.x * 64u + lid.x;
    let a0 = params.offsets.y + min(row0 + 0u, m - 1u) * params.strides.y;
    let a1 = params.offsets.y + min(row0 + 1u, m - 1u) * params.strides.y;
    let a2 = params.offsets.y + min(row0 + 2u, m - 1u) * params.strides.y;
    let a3 = params.offsets.y + min(row0 + 3u, m - 1u) * params.strides.y;
    let a4 = params.offsets.y + min(row0 + 4u, m - 1u) * params.strides.y;
    let a5 = params.offsets.y + min(row0 + 5u, m - 1u) * params.strides.y;
    let a6 = params.offsets.y + min(row0 + 6u, m - 1u) * params.strides.y;
    let a7 = params.offsets.y + min(row0 + 7u, m - 1u) * params.strides.y;
    let a8 = params.offsets.y + min(row0 + 8u, m - 1u) * params.strides.y;
    let a9 = params.offsets.y + min(row0 + 9u, m - 1u) * params.strides.y;
    let a10 = params.offsets.y + min(row0 + 10u, m - 1u) * params.strides.y;
    let a11 = params.offsets.y + min(row0 + 11u, m - 1u) * params.strides.y;
    let a12 = params.offsets.y + min(row0 + 12u, m - 1u) * params.strides.y;
    let a13 = params.offsets.y + min(row0 + 13u, m - 1u) * params.strides.y;
    let a14 = params.offsets.y + min(row0 + 14u, m - 1u) * params.strides.y;
    let a15 = params.offsets.y + min(row0 + 15u, m - 1u) * params.strides.y;
    let b0 = params.offsets.z + min(col0 + 0u, n - 1u);
    let b1 = params.offsets.z + min(col0 + 8u, n - 1u);
    let b2 = params.offsets.z + min(col0 + 16u, n - 1u);
    let b3 = params.offsets.z + min(col0 + 24u, n - 1u);
    let b4 = params.offsets.z + min(col0 + 32u, n - 1u);
    let b5 = params.offsets.z + min(col0 + 40u, n - 1u);
    let b6 = params.offsets.z + min(col0 + 48u, n - 1u);
    let b7 = params.offsets.z + min(col0 + 56u, n - 1u);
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
    for (var kk = 0u; kk < k; kk = kk + 1u) {
        let b_row = kk * params.strides.z;
        let y0 = b_buf[b0 + b_row];
        let y1 = b_buf[b1 + b_row];
        let y2 = b_buf[b2 + b_row];
        let y3 = b_buf[b3 + b_row];
        let y4 = b_buf[b4 + b_row];
        let y5 = b_buf[b5 + b_row];
        let y6 = b_buf[b6 + b_row];
        let y7 = b_buf[b7 + b_row];
        let x0 = a_buf[a0 + kk];
        s0_0 = s0_0 + x0 * y0; s0_1 = s0_1 + x0 * y1; s0_2 = s0_2 + x0 * y2; s0_3 = s0_3 + x0 * y3; s0_4 = s0_4 + x0 * y4; s0_5 = s0_5 + x0 * y5; s0_6 = s0_6 + x0 * y6; s0_7 = s0_7 + x0 * y7;
        let x1 = a_buf[a1 + kk];
        s1_0 = s1_0 + x1 * y0; s1_1 = s1_1 + x1 * y1; s1_2 = s1_2 + x1 * y2; s1_3 = s1_3 + x1 * y3; s1_4 = s1_4 + x1 * y4; s1_5 = s1_5 + x1 * y5; s1_6 = s1_6 + x1 * y6; s1_7 = s1_7 + x1 * y7;
        let x2 = a_buf[a2 + kk];
        s2_0 = s2_0 + x2 * y0; s2_1 = s2_1 + x2 * y1; s2_2 = s2_2 + x2 * y2; s2_3 = s2_3 + x2 * y3; s2_4 = s2_4 + x2 * y4; s2_5 = s2_5 + x2 * y5; s2_6 = s2_6 + x2 * y6; s2_7 = s2_7 + x2 * y7;
        let x3 = a_buf[a3 + kk];
        s3_0 = s3_0 + x3 * y0; s3_1 = s3_1 + x3 * y1; s3_2 = s3_2 + x3 * y2; s3_3 = s3_3 + x3 * y3; s3_4 = s3_4 + x3 * y4; s3_5 = s3_5 + x3 * y5; s3_6 = s3_6 + x3 * y6; s3_7 = s3_7 + x3 * y7;
        let x4 = a_buf[a4 + kk];
        s4_0 = s4_0 + x4 * y0; s4_1 = s4_1 + x4 * y1; s4_2 = s4_2 + x4 * y2; s4_3 = s4_3 + x4 * y3; s4_4 = s4_4 + x4 * y4; s4_5 = s4_5 + x4 * y5; s4_6 = s4_6 + x4 * y6; s4_7 = s4_7 + x4 * y7;
        let x5 = a_buf[a5 + kk];
        s5_0 = s5_0 + x5 * y0; s5_1 = s5_1 + x5 * y1; s5_2 = s5_2 + x5 * y2; s5_3 = s5_3 + x5 * y3; s5_4 = s5_4 + x5 * y4; s5_5 = s5_5 + x5 * y5; s5_6 = s5_6 + x5 * y6; s5_7 = s5_7 + x5 * y7;
        let x6 = a_buf[a6 + kk];
        s6_0 = s6_0 + x6 * y0; s6_1 = s6_1 + x6 * y1; s6_2 = s6_2 + x6 * y2; s6_3 = s6_3 + x6 * y3; s6_4 = s6_4 + x6 * y4; s6_5 = s6_5 + x6 * y5; s6_6 = s6_6 + x6 * y6; s6_7 = s6_7 + x6 * y7;
        let x7 = a_buf[a7 + kk];
        s7_0 = s7_0 + x7 * y0; s7_1 = s7_1 + x7 * y1; s7_2 = s7_2 + x7 * y2; s7_3 = s7_3 + x7 * y3; s7_4 = s7_4 + x7 * y4; s7_5 = s7_5 + x7 * y5; s7_6 = s7_6 + x7 * y6; s7_7 = s7_7 + x7 * y7;
        let x8 = a_buf[a8 + kk];
        s8_0 = s8_0 + x8 * y0; s8_1 = s8_1 + x8 * y1; s8_2 = s8_2 + x8 * y2; s8_3 = s8_3 + x8 * y3; s8_4 = s8_4 + x8 * y4; s8_5 = s8_5 + x8 * y5; s8_6 = s8_6 + x8 * y6; s8_7 = s8_7 + x8 * y7;
        let x9 = a_buf[a9 + kk];
        s9_0 = s9_0 + x9 * y0; s9_1 = s9_1 + x9 * y1; s9_2 = s9_2 + x9 * y2; s9_3 = s9_3 + x9 * y3; s9_4 = s9_4 + x9 * y4; s9_5 = s9_5 + x9 * y5; s9_6 = s9_6 + x9 * y6; s9_7 = s9_7 + x9 * y7;
        let x10 = a_buf[a10 + kk];
        s10_0 = s10_0 + x10 * y0; s10_1 = s10_1 + x10 * y1; s10_2 = s10_2 + x10 * y2; s10_3 = s10_3 + x10 * y3; s10_4 = s10_4 + x10 * y4; s10_5 = s10_5 + x10 * y5; s10_6 = s10_6 + x10 * y6; s10_7 = s10_7 + x10 * y7;
        let x11 = a_buf[a11 + kk];
        s11_0 = s11_0 + x11 * y0; s11_1 = s11_1 + x11 * y1; s11_2 = s11_2 + x11 * y2; s11_3 = s11_3 + x11 * y3; s11_4 = s11_4 + x11 * y4; s11_5 = s11_5 + x11 * y5; s11_6 = s11_6 + x11 * y6; s11_7 = s11_7 + x11 * y7;
        let x12 = a_buf[a12 + kk];
        s12_0 = s12_0 + x12 * y0; s12_1 = s12_1 + x12 * y1; s12_2 = s12_2 + x12 * y2; s12_3 = s12_3 + x12 * y3; s12_4 = s12_4 + x12 * y4; s12_5 = s12_5 + x12 * y5; s12_6 = s12_6 + x12 * y6; s12_7 = s12_7 + x12 * y7;
        let x13 = a_buf[a13 + kk];
        s13_0 = s13_0 + x13 * y0; s13_1 = s13_1 + x13 * y1; s13_2 = s13_2 + x13 * y2; s13_3 = s13_3 + x13 * y3; s13_4 = s13_4 + x13 * y4; s13_5 = s13_5 + x13 * y5; s13_6 = s13_6 + x13 * y6; s13_7 = s13_7 + x13 * y7;
        let x14 = a_buf[a14 + kk];
        s14_0 = s14_0 + x14 * y0; s14_1 = s14_1 + x14 * y1; s14_2 = s14_2 + x14 * y2; s14_3 = s14_3 + x14 * y3; s14_4 = s14_4 + x14 * y4; s14_5 = s14_5 + x14 * y5; s14_6 = s14_6 + x14 * y6; s14_7 = s14_7 + x14 * y7;
        let x15 = a_buf[a15 + kk];
        s15_0 = s15_0 + x15 * y0; s15_1 = s15_1 + x15 * y1; s15_2 = s15_2 + x15 * y2; s15_3 = s15_3 + x15 * y3; s15_4 = s15_4 + x15 * y4; s15_5 = s15_5 + x15 * y5; s15_6 = s15_6 + x15 * y6; s15_7 = s15_7 + x15 * y7;
    }
    if (row0 + 0u < m) {
        let c_row = params.offsets.x + (row0 + 0u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s0_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s0_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s0_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s0_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s0_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s0_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s0_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s0_7; }
    }
    if (row0 + 1u < m) {
        let c_row = params.offsets.x + (row0 + 1u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s1_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s1_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s1_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s1_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s1_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s1_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s1_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s1_7; }
    }
    if (row0 + 2u < m) {
        let c_row = params.offsets.x + (row0 + 2u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s2_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s2_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s2_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s2_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s2_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s2_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s2_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s2_7; }
    }
    if (row0 + 3u < m) {
        let c_row = params.offsets.x + (row0 + 3u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s3_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s3_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s3_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s3_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s3_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s3_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s3_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s3_7; }
    }
    if (row0 + 4u < m) {
        let c_row = params.offsets.x + (row0 + 4u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s4_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s4_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s4_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s4_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s4_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s4_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s4_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s4_7; }
    }
    if (row0 + 5u < m) {
        let c_row = params.offsets.x + (row0 + 5u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s5_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s5_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s5_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s5_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s5_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s5_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s5_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s5_7; }
    }
    if (row0 + 6u < m) {
        let c_row = params.offsets.x + (row0 + 6u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s6_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s6_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s6_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s6_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s6_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s6_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s6_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s6_7; }
    }
    if (row0 + 7u < m) {
        let c_row = params.offsets.x + (row0 + 7u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s7_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s7_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s7_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s7_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s7_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s7_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s7_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s7_7; }
    }
    if (row0 + 8u < m) {
        let c_row = params.offsets.x + (row0 + 8u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s8_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s8_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s8_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s8_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s8_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s8_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s8_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s8_7; }
    }
    if (row0 + 9u < m) {
        let c_row = params.offsets.x + (row0 + 9u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s9_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s9_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s9_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s9_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s9_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s9_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s9_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s9_7; }
    }
    if (row0 + 10u < m) {
        let c_row = params.offsets.x + (row0 + 10u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s10_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s10_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s10_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s10_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s10_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s10_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s10_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s10_7; }
    }
    if (row0 + 11u < m) {
        let c_row = params.offsets.x + (row0 + 11u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s11_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s11_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s11_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s11_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s11_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s11_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s11_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s11_7; }
    }
    if (row0 + 12u < m) {
        let c_row = params.offsets.x + (row0 + 12u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s12_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s12_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s12_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s12_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s12_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s12_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s12_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s12_7; }
    }
    if (row0 + 13u < m) {
        let c_row = params.offsets.x + (row0 + 13u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s13_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s13_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s13_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s13_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s13_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s13_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s13_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s13_7; }
    }
    if (row0 + 14u < m) {
        let c_row = params.offsets.x + (row0 + 14u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s14_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s14_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s14_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s14_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s14_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s14_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s14_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s14_7; }
    }
    if (row0 + 15u < m) {
        let c_row = params.offsets.x + (row0 + 15u) * params.strides.x;
        if (col0 + 0u < n) { c_buf[c_row + col0 + 0u] = c_buf[c_row + col0 + 0u] - s15_0; }
        if (col0 + 8u < n) { c_buf[c_row + col0 + 8u] = c_buf[c_row + col0 + 8u] - s15_1; }
        if (col0 + 16u < n) { c_buf[c_row + col0 + 16u] = c_buf[c_row + col0 + 16u] - s15_2; }
        if (col0 + 24u < n) { c_buf[c_row + col0 + 24u] = c_buf[c_row + col0 + 24u] - s15_3; }
        if (col0 + 32u < n) { c_buf[c_row + col0 + 32u] = c_buf[c_row + col0 + 32u] - s15_4; }
        if (col0 + 40u < n) { c_buf[c_row + col0 + 40u] = c_buf[c_row + col0 + 40u] - s15_5; }
        if (col0 + 48u < n) { c_buf[c_row + col0 + 48u] = c_buf[c_row + col0 + 48u] - s15_6; }
        if (col0 + 56u < n) { c_buf[c_row + col0 + 56u] = c_buf[c_row + col0 + 56u] - s15_7; }
    }
}
