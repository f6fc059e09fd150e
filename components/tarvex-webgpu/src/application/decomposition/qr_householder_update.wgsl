// "tarvex-hh": applies a block's Householder reflectors H_0, H_1, ... in order to every matrix
// column right of the block, one workgroup per column. Reflector r acts on rows k+r.. of the
// column: a -= beta · v · (v·a), with v read from the vector buffer at the reflector's offset.
// The dot product is a tree reduction in workgroup memory, so every invocation sees the same
// value; the barriers after the update order this reflector's writes before the next one's reads.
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

var<workgroup> sdata: array<f32, 256>;

@compute @workgroup_size(256)
fn main(@builtin(workgroup_id) wid: vec3<u32>, @builtin(local_invocation_index) tid: u32) {
    let col = params.k + params.reflector_count + wid.x;
    if (col >= params.matrix_cols) {
        return;
    }
    for (var r = 0u; r < params.reflector_count; r = r + 1u) {
        let rows = params.panel_rows - r;
        let start = params.k + r;
        let off = reflector_buf[r].vector_offset;
        let beta = reflector_buf[r].beta;

        var partial = 0.0;
        for (var i = tid; i < rows; i = i + 256u) {
            partial = partial + v_buf[off + i] * a_buf[(start + i) * params.matrix_cols + col];
        }
        sdata[tid] = partial;
        workgroupBarrier();
        for (var s = 128u; s > 0u; s = s >> 1u) {
            if (tid < s) {
                sdata[tid] = sdata[tid] + sdata[tid + s];
            }
            workgroupBarrier();
        }
        let dot = sdata[0];
        workgroupBarrier();

        for (var i = tid; i < rows; i = i + 256u) {
            let at = (start + i) * params.matrix_cols + col;
            a_buf[at] = a_buf[at] - beta * v_buf[off + i] * dot;
        }
        storageBarrier();
        workgroupBarrier();
    }
}
