// What the region gather and scatter kernels share: the 20-byte RegionCopyMeta record and the
// matrix index of compact element `idx` of the region (idx < rows * cols).
struct RegionCopyMeta {
    stride: u32,
    row_start: u32,
    col_start: u32,
    rows: u32,
    cols: u32,
}

fn matrix_index(region: RegionCopyMeta, idx: u32) -> u32 {
    let r = idx / region.cols;
    let c = idx % region.cols;
    return (region.row_start + r) * region.stride + (region.col_start + c);
}
