// "tarvex-matmul", register-blocked: a workgroup is one row of {{lanes}} invocations over a band
// of {{rows}} output rows and a block of {{lanes}} x {{cols}} columns; invocation x keeps the
// {{rows}} x {{cols}} outputs of the band's rows and the block's columns x, x + {{lanes}}, ... in
// registers, then stores them from a local array in one loop. Every invocation of a workgroup
// reads the same elements of A (one read serves all lanes of a SIMD device) and neighbouring
// invocations read neighbouring columns of B. No workgroup memory, no barriers.
// Each output is 0.0 plus a[i][l] * b[l][j] for l = 0, 1, ..., k - 1 in that order, every product
// and every sum rounded on its own: the sums of one output per invocation, bit for bit. Rows and
// columns past the output are read clamped to the last one and never stored.
// Operands are read and written through their MatrixLayouts (signed strides, offsets); a batch
// moves each operand's origin by its batch stride (0 for a broadcast stack).
{{operands}}

// The work is (column blocks) x (row bands of every batch); the grid, each side at most the
// device's limit, walks it in steps of its own size.
@compute @workgroup_size({{lanes}}, 1, 1)
fn main(@builtin(workgroup_id) wg: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    let m = a_layout.shape.x;
    let k = a_layout.shape.y;
    let n = b_layout.shape.y;
    let bands = (m + {{rows}}u - 1u) / {{rows}}u;
    let blocks = (n + {{lanes}}u * {{cols}}u - 1u) / ({{lanes}}u * {{cols}}u);
    let a_step = u32(a_layout.strides.y);
    let b_step = u32(b_layout.strides.x);
    for (var unit = wg.y; unit < bands * batches.count; unit = unit + groups.y) {
        let batch = unit / bands;
        let row0 = (unit % bands) * {{rows}}u;
        let a_origin = a_layout.offset + batch * batches.a;
        let b_origin = b_layout.offset + batch * batches.b;
        let c_origin = c_layout.offset + batch * batches.c;
{{row_origins}}
        for (var block = wg.x; block < blocks; block = block + groups.x) {
            let col0 = block * ({{lanes}}u * {{cols}}u) + lid.x;
{{column_origins}}
{{sums}}
            var a_at = 0u;
            var b_at = 0u;
            for (var l = 0u; l < k; l = l + 1u) {
{{a_loads}}
{{b_loads}}
{{products}}
                a_at = a_at + a_step;
                b_at = b_at + b_step;
            }
{{tile}}
            for (var t = 0u; t < {{rows}}u * {{cols}}u; t = t + 1u) {
                let row = row0 + t / {{cols}}u;
                let col = col0 + (t % {{cols}}u) * {{lanes}}u;
                if (row < m && col < n) { c[offset_from(c_origin, c_layout, row, col)] = tile[t]; }
            }
        }
    }
}
