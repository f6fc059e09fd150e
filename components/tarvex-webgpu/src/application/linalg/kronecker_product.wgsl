// "tarvex-kron": out[i * r + k][j * s + l] = a[i][j] * b[k][l]. Each invocation writes one output
// column over a run of {{rows}} consecutive output rows, so it divides by B's extents once and
// then steps B's row (and A's, as B's rows wrap) instead of dividing per element. Operands are
// read and written through their MatrixLayouts as in the matrix product.
{{matrix_layout}}

@group(0) @binding(0) var<storage, read> a: array<{{element}}>;
@group(0) @binding(1) var<storage, read> b: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> out: array<{{element}}>;
@group(0) @binding(3) var<uniform> a_layout: MatrixLayout;
@group(0) @binding(4) var<uniform> b_layout: MatrixLayout;
@group(0) @binding(5) var<uniform> out_layout: MatrixLayout;

// The grid, each side at most the device's limit, walks the columns and the runs of rows in steps
// of its own size.
@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>) {
    let rows = a_layout.shape.x * b_layout.shape.x;
    let cols = a_layout.shape.y * b_layout.shape.y;
    for (var out_col = gid.x; out_col < cols; out_col = out_col + groups.x * 16u) {
        let a_col = out_col / b_layout.shape.y;
        let b_col = out_col % b_layout.shape.y;
        for (var row0 = gid.y * {{rows}}u; row0 < rows; row0 = row0 + groups.y * 16u * {{rows}}u) {
            var a_row = row0 / b_layout.shape.x;
            var b_row = row0 % b_layout.shape.x;
            let row_end = min(row0 + {{rows}}u, rows);
            for (var out_row = row0; out_row < row_end; out_row = out_row + 1u) {
                out[element_offset(out_layout, out_row, out_col)] =
                    a[element_offset(a_layout, a_row, a_col)] *
                    b[element_offset(b_layout, b_row, b_col)];
                b_row = b_row + 1u;
                if (b_row == b_layout.shape.x) {
                    b_row = 0u;
                    a_row = a_row + 1u;
                }
            }
        }
    }
}
