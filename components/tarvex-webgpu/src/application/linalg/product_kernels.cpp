// The "tarvex-matmul" kernels and their launch plans: the register-blocked kernel for outputs
// that fill its bands, one invocation per output for the rest (narrow, short or tiny batched
// outputs). The plain and the batched product share both (a plain product is one batch).
#include <limits>
#include <string>

#include "application/linalg/matrix_kernels.hpp"
#include "application/register_tile.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::linalg::detail {

namespace {

struct MatrixProductKernel {};

// The register block (register_tile.hpp): a workgroup of kLanes invocations covers kRows x
// (kLanes * kColumns) outputs. Reading A once per workgroup (the same address in every lane) and B
// as adjacent columns measured fastest on the CPU-side device, ahead of vec4 reads and
// shared-memory tiles.
constexpr std::uint32_t kRows = 16;
constexpr std::uint32_t kColumns = 8;
constexpr std::uint32_t kLanes = 16;
constexpr std::uint32_t kPerOutputLanes = 64;

constexpr register_tile::Tile kBlock{kRows, kColumns, kLanes};

// Both kernels' bindings, with the element type filled in.
std::string operands_wgsl() {
    return pipeline::fill_template(matrix_product_operands_wgsl,
                                   {{"matrix_layout", matrix_layout_wgsl}, {"element", "f32"}});
}

std::string banded_wgsl() {
    const std::string lanes = std::to_string(kLanes);
    const std::string rows_text = std::to_string(kRows);
    const std::string cols_text = std::to_string(kColumns);
    using register_tile::each_column, register_tile::each_output, register_tile::each_row;
    const std::string row_origins =
        each_row(kBlock, "        let a_row_{{i}} = offset_from(a_origin, a_layout, min(row0 + "
                         "{{i}}u, m - 1u), 0u);");
    const std::string column_origins =
        each_column(kBlock, "            let b_col_{{j}} = offset_from(b_origin, b_layout, 0u, "
                            "min(col0 + {{jl}}u, n - 1u));");
    const std::string sums = each_output(kBlock, "            var s_{{i}}_{{j}} = 0.0;");
    const std::string a_loads =
        each_row(kBlock, "                let a_{{i}} = a[a_row_{{i}} + a_at];");
    const std::string b_loads =
        each_column(kBlock, "                let b_{{j}} = b[b_col_{{j}} + b_at];");
    const std::string products =
        each_output(kBlock, "                s_{{i}}_{{j}} = s_{{i}}_{{j}} + a_{{i}} * b_{{j}};");
    const std::string tile = register_tile::spilled(kBlock, "tile", "s_{{i}}_{{j}}");
    return pipeline::fill_template(matrix_product_wgsl, {{"operands", operands_wgsl()},
                                                         {"row_origins", row_origins},
                                                         {"column_origins", column_origins},
                                                         {"sums", sums},
                                                         {"a_loads", a_loads},
                                                         {"b_loads", b_loads},
                                                         {"products", products},
                                                         {"tile", tile},
                                                         {"element", "f32"},
                                                         {"lanes", lanes},
                                                         {"rows", rows_text},
                                                         {"cols", cols_text}});
}

std::string per_output_wgsl() {
    return pipeline::fill_template(matrix_product_per_output_wgsl,
                                   {{"operands", operands_wgsl()},
                                    {"zero", "0.0"},
                                    {"lanes", std::to_string(kPerOutputLanes)}});
}

// The key's third field: the register-blocked kernel keeps the original key's 16 (its workgroup
// width); the one-output-per-invocation kernel is variant 1.
std::uint32_t key_parameter(ProductKernel kernel) {
    return kernel == ProductKernel::banded ? kTile : 1;
}

}  // namespace

Result<gpu::ComputePipeline> product_pipeline(const WebGpuDevice& device, ProductKernel kernel) {
    return pipeline::cached_pipeline(
        device, pipeline::key_of<MatrixProductKernel>(key_parameter(kernel)), "tarvex-matmul",
        [&] { return kernel == ProductKernel::banded ? banded_wgsl() : per_output_wgsl(); });
}

Result<ProductLaunch> plan_product(const WebGpuDevice& device, std::size_t batches, std::size_t m,
                                   std::size_t n) {
    const std::size_t bands = ceil_div(m, kRows);
    const std::size_t blocks = ceil_div(n, std::size_t{kLanes} * kColumns);
    // The kernel counts the bands of all batches in 32 bits, with room for one more step of the
    // grid. Bands that would be more than seven-eighths idle (clamped rows and columns) cost more
    // than one invocation per output.
    const std::size_t units = bands * batches;
    const std::size_t step = device.limits().maxComputeWorkgroupsPerDimension;
    if (units <= std::numeric_limits<std::uint32_t>::max() - step &&
        8 * m * n >= bands * kRows * blocks * kLanes * kColumns) {
        return ProductLaunch{ProductKernel::banded, pipeline::walking_grid(device, blocks, units)};
    }
    // The output's layout was validated: its element count fits 64 bits.
    auto groups = TRY(pipeline::workgroups(batches * m * n, kPerOutputLanes));
    auto grid = TRY(pipeline::launch_grid(device, groups, kPerOutputLanes));
    return ProductLaunch{ProductKernel::per_output, grid};
}

}  // namespace tarvex_webgpu::linalg::detail
