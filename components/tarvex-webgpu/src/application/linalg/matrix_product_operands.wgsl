// The operands of both "tarvex-matmul" kernels: A, B and the output with their MatrixLayouts,
// and the batch record.
{{matrix_layout}}

// The batch count (1 for the plain product) and the batch strides of A, B and the output (two's
// complement).
struct BatchStrides {
    count: u32,
    a: u32,
    b: u32,
    c: u32,
}

@group(0) @binding(0) var<storage, read> a: array<{{element}}>;
@group(0) @binding(1) var<storage, read> b: array<{{element}}>;
@group(0) @binding(2) var<storage, read_write> c: array<{{element}}>;
@group(0) @binding(3) var<uniform> a_layout: MatrixLayout;
@group(0) @binding(4) var<uniform> b_layout: MatrixLayout;
@group(0) @binding(5) var<uniform> c_layout: MatrixLayout;
@group(0) @binding(6) var<uniform> batches: BatchStrides;
