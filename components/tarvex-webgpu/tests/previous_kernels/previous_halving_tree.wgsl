// Combines the {{width}} values of `{{shared}}` into its element 0: at each step the lower half
// of the live lanes takes in the upper half. Every invocation of the workgroup calls it, from
// uniform control flow, since it holds the barriers.
fn halving_tree(lane: u32) {
    for (var stride = {{width}}u / 2u; stride > 0u; stride = stride / 2u) {
        if (lane < stride) {
            let lhs = {{shared}}[lane];
            let rhs = {{shared}}[lane + stride];
            {{shared}}[lane] = {{combine}};
        }
        workgroupBarrier();
    }
}
