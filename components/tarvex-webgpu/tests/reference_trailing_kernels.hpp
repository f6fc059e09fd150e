// The trailing-update kernels as they were before register tiling (one output, or one column
// per 256-invocation workgroup, per invocation), kept as the reference layout: the tiled kernels
// must reproduce their results bit for bit.
#pragma once

#include <string_view>

namespace tarvex_webgpu::testing {

// Text template: the double-brace markers for element type and zero must be filled in before it is
// valid WGSL. Invocation (x, y) of a workgroup loads A's element for its own row and B's for its
// own column, then sums along row y of tile_a and column x of tile_b. With an inner dimension of
// 20, two tiles run, and slots 20 to 31 hold zeros in both, so the inner loop needs no bound. The
// first barrier completes the loads; the second keeps the next tile from overwriting values still
// being read. Products are added in ascending inner index and subtracted once, an order that fixes
// the rounding.
inline constexpr std::string_view kOneOutputGemm =
    R"wgsl(// "tarvex-gemm": C -= A·B for row-major regions that may lie in one buffer (the blocked LU binds
// its working matrix three times; the regions never overlap). 16 x 16 tiles of A and B are
// staged in workgroup memory; invocations outside C still load (zeros) so that every one of
// them reaches both barriers.
struct GemmMeta {
    shape: vec4<u32>,    // rows of C, columns of C, inner dimension, 0
    strides: vec4<u32>,  // row strides of C, A, B, 0
    offsets: vec4<u32>,  // element offsets of C[0][0], A[0][0], B[0][0], 0
}

@group(0) @binding(0) var<storage, read_write> a_buf: array<{{element}}>;
@group(0) @binding(1) var<storage, read_write> b_buf: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> c_buf: array<{{element}}>;
@group(0) @binding(3) var<uniform> params: GemmMeta;

var<workgroup> tile_a: array<{{element}}, 256>;
var<workgroup> tile_b: array<{{element}}, 256>;

@compute @workgroup_size(16, 16, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_id) lid: vec3<u32>) {
    let m = params.shape.x;
    let n = params.shape.y;
    let k = params.shape.z;
    let row = gid.y;
    let col = gid.x;
    let slot = lid.y * 16u + lid.x;
    var sum: {{element}} = {{zero}};
    let tiles = (k + 15u) / 16u;
    for (var tile = 0u; tile < tiles; tile = tile + 1u) {
        let a_col = tile * 16u + lid.x;
        if (row < m && a_col < k) {
            tile_a[slot] = a_buf[params.offsets.y + row * params.strides.y + a_col];
        } else {
            tile_a[slot] = {{zero}};
        }
        let b_row = tile * 16u + lid.y;
        if (b_row < k && col < n) {
            tile_b[slot] = b_buf[params.offsets.z + b_row * params.strides.z + col];
        } else {
            tile_b[slot] = {{zero}};
        }
        workgroupBarrier();
        for (var i = 0u; i < 16u; i = i + 1u) {
            sum = sum + tile_a[lid.y * 16u + i] * tile_b[i * 16u + lid.x];
        }
        workgroupBarrier();
    }
    if (row < m && col < n) {
        let at = params.offsets.x + row * params.strides.x + col;
        c_buf[at] = c_buf[at] - sum;
    }
}
)wgsl";

// Loading depends on the row and panel column alone, not on ownership: entry (3, 2) of C needs
// panel_row[3][15], which the invocation at column 15, above the diagonal, stages. Skipping loads
// for invocations that own nothing would leave such sums with missing factors. The width test
// inside the sum matters because panel_at reads the buffer directly: with 20 panel columns the
// second tile adds only i = 0 to 3, and a later index would fetch elements outside P. C is written
// once, after the last tile, so P must not overlap C's lower triangle, or other workgroups could
// read updated values.
inline constexpr std::string_view kOneOutputSyrk =
    R"wgsl(// "tarvex-syrk": C -= P·Pᵀ on the lower triangle of C, where P (rows x panel_cols) is the panel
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
)wgsl";

// Invocation tid sums every 256th row: with 600 rows, tid 10 takes rows 10, 266 and 522, while
// with fewer than 256 rows the surplus invocations contribute zero. Eight halving steps, from s =
// 128 down to 1, then gather the partials into sdata[0], each step needing its barrier because it
// reads what the previous one wrote. This grouping, and the product taken as (beta * v) * dot,
// determine the rounding. The early return tests only the workgroup's column, so all 256
// invocations leave together and none waits at a barrier. The reflector count must not exceed
// panel_rows, since the u32 subtraction would wrap.
inline constexpr std::string_view kWorkgroupPerColumnHouseholder =
    R"wgsl(// "tarvex-hh": applies a block's Householder reflectors H_0, H_1, ... in order to every matrix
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
)wgsl";

}  // namespace tarvex_webgpu::testing
