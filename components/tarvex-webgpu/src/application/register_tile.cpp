#include "application/register_tile.hpp"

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
            columns += pipeline::fill_some(
                column,
                {{"i", index}, {"j", std::to_string(j)}, {"jl", std::to_string(j * tile.lanes)}});
        }
        if (i != 0) text += '\n';
        text += pipeline::fill_some(row, {{"i", index}, {"columns", columns}});
    }
    return text;
}

}  // namespace tarvex_webgpu::register_tile
