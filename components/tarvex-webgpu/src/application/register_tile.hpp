// The writing-out of register-blocked kernels: each output of an invocation's block is a named
// WGSL variable and every statement of the inner loop is written once per output, because
// lavapipe's compiler keeps written-out accumulators in registers while the same block as a local
// array indexed in loops (WGSL loops over register arrays are not unrolled) stays in memory and
// ran 4-5x slower. The block leaves through a local array and one loop of guarded stores
// (`spilled`): written out, each output's guarded store was most of the kernel's compile time
// (seconds on lavapipe) for no speed. The matrix product and the factorizations' GEMM and SYRK
// updates are written by it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex_webgpu::register_tile {

// An invocation's block: `rows` x `columns` outputs, its columns `lanes` apart (the lanes of a
// workgroup take neighbouring columns).
struct Tile {
    std::uint32_t rows;
    std::uint32_t columns;
    std::uint32_t lanes;
};

// For each row i of `tile`, `row` with "{{i}}" filled and "{{columns}}" replaced by `column` once
// per column j, joined by `separator`; in `column`, "{{i}}", "{{j}}", "{{jl}}" (j * lanes) and
// "{{t}}" (i * columns + j, the output's place in the block) are filled. Rows are joined by newlines; other placeholders are left for the kernel's own fill.
std::string unrolled(const Tile& tile, std::string_view row, std::string_view column,
                     std::string_view separator);

// `statement` once per output (i, j), one a line.
inline std::string each_output(const Tile& tile, std::string_view statement) {
    return unrolled(tile, "{{columns}}", statement, "\n");
}

// `statement` once per row i (its "{{i}}" filled), one a line.
inline std::string each_row(const Tile& tile, std::string_view statement) {
    return unrolled({tile.rows, 1, tile.lanes}, statement, "", "");
}

// `statement` once per column j (its "{{j}}" and "{{jl}}" filled), one a line.
inline std::string each_column(const Tile& tile, std::string_view statement) {
    return unrolled({1, tile.columns, tile.lanes}, "{{columns}}", statement, "\n");
}

// Declares `var {{array}}: array<{{element}}, rows * columns>` and copies output (i, j), named by
// `output` ("{{i}}", "{{j}}" filled), into its place i * columns + j, one a line: the kernel's
// store loop then walks the block in that order. The array is filled by assignments, not by a
// constructor (which lavapipe compiled more slowly); "{{element}}" stays for the kernel's fill.
std::string spilled(const Tile& tile, std::string_view array, std::string_view output);

}  // namespace tarvex_webgpu::register_tile
