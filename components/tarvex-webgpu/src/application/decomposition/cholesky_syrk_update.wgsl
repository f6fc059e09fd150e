// "tarvex-syrk": C -= P·Pᵀ on the lower triangle of C, where P (rows x panel_cols) is the panel
// of L21 rows beside C in the same buffer. Each 16 x 16 workgroup stages 16 rows of P in
// workgroup memory; the second factor, row `col` of P, is read from the buffer. Entries above
// C's diagonal are never written: the upper triangle of the working matrix keeps its input
// values until the host overwrites the whole matrix with L.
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

var<workgroup> panel_row: array<array<{{element}}, 16>, 16>;

fn panel_at(row: u32, column: u32) -> {{element}} {
    return trail[syrk_meta.panel_offset + row * syrk_meta.panel_stride + column];
}

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    let rows = syrk_meta.shape.x;
    let cols = syrk_meta.shape.y;
    let width = syrk_meta.panel_cols;
    let col = gid.x;
    let row = gid.y;
    let owns = row < rows && col < cols && col <= row;
    var sum: {{element}} = {{zero}};
    let tiles = (width + 15u) / 16u;
    for (var tile = 0u; tile < tiles; tile = tile + 1u) {
        let column = tile * 16u + lid.x;
        if (row < rows && column < width) {
            panel_row[lid.y][lid.x] = panel_at(row, column);
        } else {
            panel_row[lid.y][lid.x] = {{zero}};
        }
        workgroupBarrier();
        if (owns) {
            for (var i = 0u; i < 16u; i = i + 1u) {
                if (tile * 16u + i < width) {
                    sum = sum + panel_row[lid.y][i] * panel_at(col, tile * 16u + i);
                }
            }
        }
        workgroupBarrier();
    }
    if (owns) {
        let at = syrk_meta.offset + row * syrk_meta.strides.x + col * syrk_meta.strides.y;
        trail[at] = trail[at] - sum;
    }
}
