/*
 * Expands a row and a column snippet into WGSL text written once per output of a tile, row by row.
 * The spill to a local array is built on the same expansion: a declaration first, then one
 * assignment per output.
 */
#include "application/register_tile.hpp"

#include "base/text.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"

namespace tarvex_webgpu::register_tile {

std::string unrolled(const Tile& tile, std::string_view row, std::string_view column,
                     std::string_view separator) {
    std::string text;
    for (std::uint32_t i = 0; i < tile.rows; ++i) {
        const std::string index = std::to_string(i);
        std::string columns;
        for (std::uint32_t j = 0; j < tile.columns; ++j) {
            if (j != 0) columns += separator;
            // In a tile of 2 x 3 outputs with 8 lanes, output (1, 2) gets jl = 16 and t = 5.
            columns += pipeline::fill_some(column, {{"i", index},
                                                    {"j", std::to_string(j)},
                                                    {"jl", std::to_string(j * tile.lanes)},
                                                    {"t", std::to_string(i * tile.columns + j)}});
        }
        if (i != 0) text += '\n';
        text += pipeline::fill_some(row, {{"i", index}, {"columns", columns}});
    }
    return text;
}

std::string spilled(const Tile& tile, std::string_view array, std::string_view output) {
    const std::string size = std::to_string(tile.rows * tile.columns);
    const std::string declaration =
        pipeline::fill_some("    var {{array}}: array<{{element}}, {{size}}>;\n",
                            {{"array", array}, {"size", size}});
    // `{{t}}` stays open here; each_output fills it per output, so a 2 x 3 tile writes places 0 to
    // 5.
    const std::string copy = pipeline::fill_some("    {{array}}[{{t}}] = ", {{"array", array}});
    return declaration + each_output(tile, base::cat(copy, output, ";"));
}

}  // namespace tarvex_webgpu::register_tile
