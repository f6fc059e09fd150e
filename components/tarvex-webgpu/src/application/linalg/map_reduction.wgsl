// "tarvex-map-reduction": workgroup w maps elements w * {{width}} .. w * {{width}} + {{width}} - 1
// of the (a, b) pair, read through their strided layouts, to one value each ({{map}}) and folds
// them by the halving tree over the block's {{width}} positions into out[w]; positions past the
// input hold the identity, so a block sum is exact and a maximum is never raised by padding.
// Lane l of the {{lanes}} invocations maps positions l, l + {{lanes}}, ... and walks the tree's
// levels of stride >= {{lanes}} in registers; after the one barrier, lane 0 walks the last levels.
{{meta}}

@group(0) @binding(0) var<uniform> lmeta: Meta;
@group(0) @binding(1) var<storage, read> a: array<{{element}}>;
@group(0) @binding(2) var<storage, read> b: array<{{element}}>;
@group(0) @binding(3) var<storage, read_write> out: array<{{element}}>;

var<workgroup> shared_data: array<{{element}}, {{lanes}}>;

{{combine_function}}
fn map_pair(lhs: {{element}}, rhs: {{element}}) -> {{element}} {
    return {{map}};
}

// The padded shape of a vector or matrix is (1, 1, rows, columns): element i sits at row
// i / columns, column i % columns (a vector has one row, and no division). Offsets are signed and
// wrap in 32 bits on the way; the final ones were checked to lie inside the buffers.
fn mapped_or_identity(i: u32) -> {{element}} {
    let len = lmeta.offsets.w;
    var row = 0u;
    var col = min(i, len - 1u);
    if (lmeta.shape.z != 1u) {
        row = col / lmeta.shape.w;
        col = col - row * lmeta.shape.w;
    }
    let a_off = i32(lmeta.offsets.x) + i32(row) * lmeta.a_strides.z + i32(col) * lmeta.a_strides.w;
    let b_off = i32(lmeta.offsets.y) + i32(row) * lmeta.b_strides.z + i32(col) * lmeta.b_strides.w;
    // The select also keeps a product apart from the sum it enters: fed straight into an
    // addition, the device's compiler fuses the two into one rounding (a * b + c as fma).
    return select({{element}}({{identity}}), map_pair(a[u32(a_off)], b[u32(b_off)]), i < len);
}

@compute @workgroup_size({{lanes}}, 1, 1)
fn main(@builtin(local_invocation_id) local_id: vec3<u32>, @builtin(workgroup_id) workgroup_id: vec3<u32>,
        @builtin(num_workgroups) groups: vec3<u32>) {
    // Long inputs spread over a second grid dimension; the grid's spare workgroups own no block.
    let block = workgroup_id.y * groups.x + workgroup_id.x;
    if (block >= arrayLength(&out)) {
        return;
    }
    let base = block * {{width}}u + local_id.x;
{{lane_tree}}
    shared_data[local_id.x] = lane_total;
    workgroupBarrier();
    if (local_id.x == 0u) {
{{block_tree}}
        out[block] = block_total;
    }
}
