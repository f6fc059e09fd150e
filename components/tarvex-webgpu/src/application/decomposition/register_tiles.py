"""Writes the register-blocked trailing-update kernels lu_gemm_update.wgsl and
cholesky_syrk_update.wgsl (templates over {{element}} and {{zero}}) beside this script.

The output blocks are written out statement by statement: lavapipe's compiler keeps written-out
accumulators in registers, but the same block as a local array indexed in loops ran 4-5x slower.
Run it after changing the block shape; the shape is the launchers' kRegisterTile too."""
import os

ROWS, COLS, LANES = 16, 8, 8  # outputs per invocation: ROWS x COLS, columns LANES apart

def gemm(TM, TN, WX):
    L = []; w = L.append
    w('''// "tarvex-gemm": C -= A·B for row-major regions that may lie in one buffer (the blocked LU binds
// its working matrix three times; the regions never overlap). Workgroup (x, y) covers rows
// y*%(TM)d.. of C and %(W)d columns from x*%(W)d; each invocation keeps %(TM)d x %(TN)d outputs in registers:
// rows y*%(TM)d + i and columns x*%(W)d + lane + %(WX)d*j. The row band comes from the workgroup id, so
// every read of A is one address for all invocations (a broadcast), and neighbouring
// invocations read neighbouring elements of B. Each output sums its products in ascending k
// from zero, multiply and add rounded separately, and is subtracted from C once at the end.
// Reads outside A or B are clamped to their last row or column and never stored.''' % dict(TM=TM, TN=TN, WX=WX, W=WX*TN))
    w('''struct GemmMeta {
    shape: vec4<u32>,    // rows of C, columns of C, inner dimension, 0
    strides: vec4<u32>,  // row strides of C, A, B, 0
    offsets: vec4<u32>,  // element offsets of C[0][0], A[0][0], B[0][0], 0
}

@group(0) @binding(0) var<storage, read_write> a_buf: array<{{element}}>;
@group(0) @binding(1) var<storage, read_write> b_buf: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> c_buf: array<{{element}}>;
@group(0) @binding(3) var<uniform> params: GemmMeta;
''')
    w(f'@compute @workgroup_size({WX}, 1, 1)')
    w('fn main(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {')
    w('    let m = params.shape.x;\n    let n = params.shape.y;\n    let k = params.shape.z;')
    w(f'    let row0 = wid.y * {TM}u;')
    w(f'    let col0 = wid.x * {WX*TN}u + lid.x;')
    for i in range(TM):
        w(f'    let a{i} = params.offsets.y + min(row0 + {i}u, m - 1u) * params.strides.y;')
    for j in range(TN):
        w(f'    let b{j} = params.offsets.z + min(col0 + {j*WX}u, n - 1u);')
    for i in range(TM):
        w('    ' + ' '.join(f'var s{i}_{j}: {{{{element}}}} = {{{{zero}}}};' for j in range(TN)))
    w('    for (var kk = 0u; kk < k; kk = kk + 1u) {')
    w('        let b_row = kk * params.strides.z;')
    for j in range(TN):
        w(f'        let y{j} = b_buf[b{j} + b_row];')
    for i in range(TM):
        w(f'        let x{i} = a_buf[a{i} + kk];')
        w('        ' + ' '.join(f's{i}_{j} = s{i}_{j} + x{i} * y{j};' for j in range(TN)))
    w('    }')
    for i in range(TM):
        w(f'    if (row0 + {i}u < m) {{')
        w(f'        let c_row = params.offsets.x + (row0 + {i}u) * params.strides.x;')
        for j in range(TN):
            w(f'        if (col0 + {j*WX}u < n) {{ c_buf[c_row + col0 + {j*WX}u] = c_buf[c_row + col0 + {j*WX}u] - s{i}_{j}; }}')
        w('    }')
    w('}')
    return '\n'.join(L) + '\n'

def syrk(TM, TN, WX):
    L = []; w = L.append
    w('''// "tarvex-syrk": C -= P·Pᵀ on the lower triangle of C, where P (rows x panel_cols) is the panel
// of L21 rows beside C in the same buffer. Workgroup (x, y) covers rows y*%(TM)d.. and %(W)d columns
// from x*%(W)d; each invocation keeps %(TM)d x %(TN)d outputs in registers: rows y*%(TM)d + i, columns
// x*%(W)d + lane + %(WX)d*j. The rows' panel entries are one address for all invocations (a broadcast).
// Each output sums P[row][i]·P[col][i] in ascending i from zero, multiply and add rounded
// separately, and is subtracted from C once at the end. Workgroups wholly above the diagonal
// return at once; entries above C's diagonal are never written: the upper triangle of the
// working matrix keeps its input values until the host overwrites the whole matrix with L.''' % dict(TM=TM, TN=TN, WX=WX, W=WX*TN))
    w('''struct SyrkMeta {
    shape: vec2<u32>,    // rows, columns of C
    strides: vec2<u32>,  // row stride, column stride of C
    offset: u32,         // element offset of C[0][0]
    panel_cols: u32,     // inner dimension: the block width
    panel_offset: u32,   // element offset of P[0][0]
    panel_stride: u32,   // row stride of P
}

@group(0) @binding(0) var<storage, read_write> trail: array<{{element}}>;
@group(0) @binding(1) var<uniform> syrk_meta: SyrkMeta;
''')
    w(f'@compute @workgroup_size({WX}, 1, 1)')
    w('fn main(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {')
    w('    let rows = syrk_meta.shape.x;\n    let cols = syrk_meta.shape.y;\n    let width = syrk_meta.panel_cols;')
    w(f'    let row0 = wid.y * {TM}u;')
    w(f'    if (wid.x * {WX*TN}u > row0 + {TM-1}u) {{\n        return;\n    }}')
    w(f'    let col0 = wid.x * {WX*TN}u + lid.x;')
    for i in range(TM):
        w(f'    let p{i} = syrk_meta.panel_offset + min(row0 + {i}u, rows - 1u) * syrk_meta.panel_stride;')
    for j in range(TN):
        w(f'    let q{j} = syrk_meta.panel_offset + min(col0 + {j*WX}u, rows - 1u) * syrk_meta.panel_stride;')
    for i in range(TM):
        w('    ' + ' '.join(f'var s{i}_{j}: {{{{element}}}} = {{{{zero}}}};' for j in range(TN)))
    w('    for (var kk = 0u; kk < width; kk = kk + 1u) {')
    for j in range(TN):
        w(f'        let y{j} = trail[q{j} + kk];')
    for i in range(TM):
        w(f'        let x{i} = trail[p{i} + kk];')
        w('        ' + ' '.join(f's{i}_{j} = s{i}_{j} + x{i} * y{j};' for j in range(TN)))
    w('    }')
    for i in range(TM):
        w(f'    if (row0 + {i}u < rows) {{')
        w(f'        let row = row0 + {i}u;')
        w(f'        let c_row = syrk_meta.offset + row * syrk_meta.strides.x;')
        for j in range(TN):
            w(f'        if (col0 + {j*WX}u < cols && col0 + {j*WX}u <= row) {{ let at = c_row + (col0 + {j*WX}u) * syrk_meta.strides.y; trail[at] = trail[at] - s{i}_{j}; }}')
        w('    }')
    w('}')
    return '\n'.join(L) + '\n'


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, text in (("lu_gemm_update.wgsl", gemm(ROWS, COLS, LANES)),
                       ("cholesky_syrk_update.wgsl", syrk(ROWS, COLS, LANES))):
        with open(os.path.join(here, name), "w") as out:
            out.write(text)
