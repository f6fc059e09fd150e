// Before its rows were held in workgroup memory: "tarvex-hh": applies a block's Householder reflectors H_0, H_1, ... in order to every matrix
// column right of the block. Each invocation owns four columns (lane, lane + 8, lane + 16 and
// lane + 24 of its workgroup's 32) and works through them alone, so no invocation waits for
// another; neighbouring invocations own neighbouring columns and every read of the reflector
// vector is shared. Reflector r acts on rows k+r.. of a column: a -= beta · v · (v·a), with v
// read from the vector buffer at the reflector's offset, each of the four columns separately
// rounded as if alone.
//
// The dot product keeps the summation order of a 256-slot halving tree: slot j holds the sum, in
// ascending i from zero, of the products of rows i = j, j+256, ...; step s (128, 64, ..., 1) adds
// slot j+s into slot j. Slots j0, j0+32, ..., j0+224 are summed and folded (steps 128, 64, 32) in
// registers; the 32 results are folded (steps 16, ..., 1) depth first on a small stack, visiting
// j0 in bit-reversed order so that each fold meets its two halves in the tree's order. Empty
// slots and subtrees are exact zeros, as in the tree.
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

// The four columns' first rows (from row k), held by the invocation for the whole block: the
// same row of every invocation is then one vector in private memory rather than a gather from
// the matrix. Rows beyond it stay in the matrix.
const kHeld = 512u;
var<private> held: array<vec4<f32>, kHeld>;

// Row k + i of the four columns, which start at elements `first` of the matrix, as the matrix
// holds it and as the invocation holds it.
fn matrix_row(i: u32, first: vec4<u32>, stride: u32) -> vec4<f32> {
    let at = first + vec4<u32>(i * stride);
    return vec4<f32>(a_buf[at.x], a_buf[at.y], a_buf[at.z], a_buf[at.w]);
}

fn column_at(i: u32, first: vec4<u32>, stride: u32) -> vec4<f32> {
    if (i < kHeld) {
        return held[i];
    }
    return matrix_row(i, first, stride);
}

// v·a over the `rows` rows of each column from row k + r, in the tree's order.
fn tree_dot(rows: u32, off: u32, r: u32, first: vec4<u32>, stride: u32) -> vec4<f32> {
    var stack: array<vec4<f32>, 6>;
    var depth = 0u;
    for (var position = 0u; position < 32u; position = position + 1u) {
        let j0 = reverseBits(position) >> 27u;
        var s0 = vec4<f32>(0.0); var s1 = vec4<f32>(0.0); var s2 = vec4<f32>(0.0); var s3 = vec4<f32>(0.0);
        var s4 = vec4<f32>(0.0); var s5 = vec4<f32>(0.0); var s6 = vec4<f32>(0.0); var s7 = vec4<f32>(0.0);
        for (var i = j0; i < rows; i = i + 256u) {
            s0 = s0 + v_buf[off + i] * column_at(r + i, first, stride);
            if (i + 32u < rows) { s1 = s1 + v_buf[off + i + 32u] * column_at(r + i + 32u, first, stride); }
            if (i + 64u < rows) { s2 = s2 + v_buf[off + i + 64u] * column_at(r + i + 64u, first, stride); }
            if (i + 96u < rows) { s3 = s3 + v_buf[off + i + 96u] * column_at(r + i + 96u, first, stride); }
            if (i + 128u < rows) { s4 = s4 + v_buf[off + i + 128u] * column_at(r + i + 128u, first, stride); }
            if (i + 160u < rows) { s5 = s5 + v_buf[off + i + 160u] * column_at(r + i + 160u, first, stride); }
            if (i + 192u < rows) { s6 = s6 + v_buf[off + i + 192u] * column_at(r + i + 192u, first, stride); }
            if (i + 224u < rows) { s7 = s7 + v_buf[off + i + 224u] * column_at(r + i + 224u, first, stride); }
        }
        var folded = ((s0 + s4) + (s2 + s6)) + ((s1 + s5) + (s3 + s7));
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
    let x = wid.x * 32u + lid.x + vec4<u32>(0u, 8u, 16u, 24u);
    if (x.x >= params.trail_cols) {
        return;
    }
    // A column past the last one repeats the invocation's first column, computed but never stored.
    let owned = x < vec4<u32>(params.trail_cols);
    let stride = params.matrix_cols;
    let first = params.k * stride + params.k + params.reflector_count + select(vec4<u32>(x.x), x, owned);
    let held_rows = min(params.panel_rows, kHeld);
    for (var i = 0u; i < held_rows; i = i + 1u) {
        held[i] = matrix_row(i, first, stride);
    }
    for (var r = 0u; r < params.reflector_count; r = r + 1u) {
        let rows = params.panel_rows - r;
        let off = reflector_buf[r].vector_offset;
        let beta = reflector_buf[r].beta;
        let dot = tree_dot(rows, off, r, first, stride);
        let held_end = max(held_rows, r) - r;
        for (var i = 0u; i < held_end; i = i + 1u) {
            held[r + i] = held[r + i] - beta * v_buf[off + i] * dot;
        }
        for (var i = held_end; i < rows; i = i + 1u) {
            let updated = matrix_row(r + i, first, stride) - beta * v_buf[off + i] * dot;
            for (var c = 0u; c < 4u; c = c + 1u) {
                if (owned[c]) { a_buf[first[c] + (r + i) * stride] = updated[c]; }
            }
        }
    }
    for (var i = 0u; i < held_rows; i = i + 1u) {
        for (var c = 0u; c < 4u; c = c + 1u) {
            if (owned[c]) { a_buf[first[c] + i * stride] = held[i][c]; }
        }
    }
}
