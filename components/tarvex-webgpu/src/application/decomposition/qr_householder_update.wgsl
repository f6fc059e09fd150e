// "tarvex-hh": applies a block's Householder reflectors H_0, H_1, ... in order to every matrix
// column right of the block. Each invocation owns one column and works through it alone, so no
// invocation waits for another; neighbouring invocations own neighbouring columns and share
// every read of the reflector vector. Reflector r acts on rows k+r.. of the column:
// a -= beta · v · (v·a), with v read from the vector buffer at the reflector's offset.
//
// The dot product keeps the summation order of a 256-slot halving tree: slot j holds the sum, in
// ascending i from zero, of the products of rows i = j, j+256, ...; step s (128, 64, ..., 1) adds
// slot j+s into slot j. Slots j0, j0+32, ..., j0+224 are summed and folded (steps 128, 64, 32) in
// registers; the 32 results are folded (steps 16, ..., 1) depth first on a small stack, visiting
// j0 in bit-reversed order so that each fold meets its two halves in the tree's order.
struct ReflectorMeta {
    vector_offset: u32,
    beta: f32,
}

struct HhMeta {
    panel_rows: u32,       // rows k.. of the matrix: m - k
    reflector_count: u32,  // the block width
    trail_cols: u32,       // columns right of the block
    matrix_cols: u32,      // row stride of the matrix
    k: u32,                // the block's first row and column
}

@group(0) @binding(0) var<storage, read> v_buf: array<f32>;
@group(0) @binding(1) var<storage, read_write> a_buf: array<f32>;
@group(0) @binding(2) var<storage, read> reflector_buf: array<ReflectorMeta>;
@group(0) @binding(3) var<uniform> params: HhMeta;

// The column's first rows (from row k), held by the invocation for the whole block: the same
// row of every invocation is then one vector in private memory rather than a gather from the
// matrix. Rows beyond it stay in the matrix.
const kHeld = 512u;
var<private> held: array<f32, kHeld>;

// Row k + i of the invocation's column, which starts at element `first` of the matrix.
fn column_at(i: u32, first: u32, stride: u32) -> f32 {
    if (i < kHeld) {
        return held[i];
    }
    return a_buf[first + i * stride];
}

fn set_column_at(i: u32, first: u32, stride: u32, value: f32) {
    if (i < kHeld) {
        held[i] = value;
    } else {
        a_buf[first + i * stride] = value;
    }
}

// Slot j of the tree: the products of rows j, j+256, ... below `rows`, summed from zero in order.
fn slot_sum(j: u32, rows: u32, off: u32, r: u32, first: u32, stride: u32) -> f32 {
    var partial = 0.0;
    for (var i = j; i < rows; i = i + 256u) {
        partial = partial + v_buf[off + i] * column_at(r + i, first, stride);
    }
    return partial;
}

// v·a over `rows` rows, in the tree's order.
fn tree_dot(rows: u32, off: u32, r: u32, first: u32, stride: u32) -> f32 {
    var stack: array<f32, 6>;
    var depth = 0u;
    for (var position = 0u; position < 32u; position = position + 1u) {
        let j0 = reverseBits(position) >> 27u;
        var folded = 0.0;
        if (j0 < rows) {
            let s0 = slot_sum(j0, rows, off, r, first, stride);
            let s1 = slot_sum(j0 + 32u, rows, off, r, first, stride);
            let s2 = slot_sum(j0 + 64u, rows, off, r, first, stride);
            let s3 = slot_sum(j0 + 96u, rows, off, r, first, stride);
            let s4 = slot_sum(j0 + 128u, rows, off, r, first, stride);
            let s5 = slot_sum(j0 + 160u, rows, off, r, first, stride);
            let s6 = slot_sum(j0 + 192u, rows, off, r, first, stride);
            let s7 = slot_sum(j0 + 224u, rows, off, r, first, stride);
            folded = ((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7));
        }
        // Each trailing one bit of the position closes a subtree: its left half is on the stack.
        var closes = position;
        while ((closes & 1u) == 1u) {
            depth = depth - 1u;
            folded = stack[depth] + folded;
            closes = closes >> 1u;
        }
        stack[depth] = folded;
        depth = depth + 1u;
    }
    return stack[0];
}

@compute @workgroup_size(16)
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    let col = params.k + params.reflector_count + gid.x;
    if (gid.x >= params.trail_cols || col >= params.matrix_cols) {
        return;
    }
    let stride = params.matrix_cols;
    let first = params.k * stride + col;
    let held_rows = min(params.panel_rows, kHeld);
    for (var i = 0u; i < held_rows; i = i + 1u) {
        held[i] = a_buf[first + i * stride];
    }
    for (var r = 0u; r < params.reflector_count; r = r + 1u) {
        let rows = params.panel_rows - r;
        let off = reflector_buf[r].vector_offset;
        let beta = reflector_buf[r].beta;
        let dot = tree_dot(rows, off, r, first, stride);
        for (var i = 0u; i < rows; i = i + 1u) {
            set_column_at(r + i, first, stride, column_at(r + i, first, stride) - beta * v_buf[off + i] * dot);
        }
    }
    for (var i = 0u; i < held_rows; i = i + 1u) {
        a_buf[first + i * stride] = held[i];
    }
}
