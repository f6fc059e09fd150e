// "tarvex-hh": applies a block's Householder reflectors H_0, H_1, ... in order to every matrix
// column right of the block. Each invocation owns two columns (lane and lane + 8 of its
// workgroup's 16) and works through them alone, so no invocation waits for another;
// neighbouring invocations own neighbouring columns and every read of the reflector vector is
// shared. Reflector r acts on rows k+r.. of a column: a -= beta · v · (v·a), with v read from
// the vector buffer at the reflector's offset, each of the two columns separately rounded as if
// alone.
//
// The dot product keeps the summation order of a 256-slot halving tree: slot j holds the sum, in
// ascending i from zero, of the products of rows i = j, j+256, ...; step s (128, 64, ..., 1) adds
// slot j+s into slot j. Slots j0 and j0+128 are summed and folded (step 128) in registers; the
// 128 results are folded (steps 64, ..., 1) depth first on a small stack, visiting j0 in
// bit-reversed order so that each fold meets its two halves in the tree's order. Empty slots and
// subtrees are exact zeros, as in the tree.
//
// The kernel is kept small on purpose: lavapipe compiles it on first use, and written-out slots,
// guarded stores and a large private array each cost it seconds there.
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

// The two columns' first rows (from row k), held by the workgroup for the whole block, row i of
// invocation `lane` at i * 8 + lane: a row is then one read from workgroup memory rather than a
// gather from the matrix. Rows beyond them stay in the matrix.
const kHeld = 255u;
var<workgroup> held: array<vec2<f32>, 2040>;  // kHeld * 8
var<private> lane: u32;

// Row k + i of the two columns, which start at elements `first` of the matrix, as the matrix
// holds it and as the workgroup holds it.
fn matrix_row(i: u32, first: vec2<u32>, stride: u32) -> vec2<f32> {
    let at = first + vec2<u32>(i * stride);
    return vec2<f32>(a_buf[at.x], a_buf[at.y]);
}

fn column_at(i: u32, first: vec2<u32>, stride: u32) -> vec2<f32> {
    if (i < kHeld) {
        return held[i * 8u + lane];
    }
    return matrix_row(i, first, stride);
}

// Row k + i of the two columns written back. A column past the last one aliases the first (see
// main), and its value equals the first's, so both are written unguarded.
fn store_row(i: u32, first: vec2<u32>, stride: u32, value: vec2<f32>) {
    let at = first + vec2<u32>(i * stride);
    a_buf[at.x] = value.x;
    a_buf[at.y] = value.y;
}

// v·a over the `rows` rows of each column from row k + r, in the tree's order.
fn tree_dot(rows: u32, off: u32, r: u32, first: vec2<u32>, stride: u32) -> vec2<f32> {
    var stack: array<vec2<f32>, 8>;
    var depth = 0u;
    for (var position = 0u; position < 128u; position = position + 1u) {
        let j0 = reverseBits(position) >> 25u;
        var s0 = vec2<f32>(0.0);
        var s1 = vec2<f32>(0.0);
        for (var i = j0; i < rows; i = i + 256u) {
            s0 = s0 + v_buf[off + i] * column_at(r + i, first, stride);
            if (i + 128u < rows) {
                s1 = s1 + v_buf[off + i + 128u] * column_at(r + i + 128u, first, stride);
            }
        }
        var folded = s0 + s1;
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

@compute @workgroup_size(8)
fn main(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    lane = lid.x;
    let x = wid.x * 16u + lid.x + vec2<u32>(0u, 8u);
    if (x.x >= params.trail_cols) {
        return;
    }
    // A column past the last one repeats the invocation's first column: the same values, computed
    // the same way, written to the same place.
    let owned = x < vec2<u32>(params.trail_cols);
    let stride = params.matrix_cols;
    let first = params.k * stride + params.k + params.reflector_count + select(vec2<u32>(x.x), x, owned);
    let held_rows = min(params.panel_rows, kHeld);
    for (var i = 0u; i < held_rows; i = i + 1u) {
        held[i * 8u + lane] = matrix_row(i, first, stride);
    }
    for (var r = 0u; r < params.reflector_count; r = r + 1u) {
        let rows = params.panel_rows - r;
        let off = reflector_buf[r].vector_offset;
        let beta = reflector_buf[r].beta;
        let dot = tree_dot(rows, off, r, first, stride);
        let held_end = max(held_rows, r) - r;
        for (var i = 0u; i < held_end; i = i + 1u) {
            let at = (r + i) * 8u + lane;
            held[at] = held[at] - beta * v_buf[off + i] * dot;
        }
        for (var i = held_end; i < rows; i = i + 1u) {
            store_row(r + i, first, stride, matrix_row(r + i, first, stride) - beta * v_buf[off + i] * dot);
        }
    }
    for (var i = 0u; i < held_rows; i = i + 1u) {
        store_row(i, first, stride, held[i * 8u + lane]);
    }
}
