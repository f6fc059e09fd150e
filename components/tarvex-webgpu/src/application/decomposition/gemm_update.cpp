#include "application/decomposition/gemm_update.hpp"

#include "application/decomposition/trailing_pass.hpp"
#include "base/expected.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::decomposition::detail {

namespace {

struct GemmKernel {};
constexpr std::string_view kGemmLabel = "tarvex-gemm";

Result<GemmMeta> gemm_meta(std::size_t n, std::size_t k, std::size_t w) {
    GemmMeta meta;
    TRY(uniform::narrow({{&meta.shape[0], n - k - w, "GEMM m"},
                         {&meta.strides[0], n, "GEMM C row stride"},
                         {&meta.offsets[0], (k + w) * (n + 1), "GEMM C offset"},
                         {&meta.offsets[1], (k + w) * n + k, "GEMM A offset"},
                         {&meta.offsets[2], k * n + k + w, "GEMM B offset"}},
                        uniform::kTerse));
    meta.shape[1] = meta.shape[0];
    meta.shape[2] = static_cast<std::uint32_t>(w);  // w < n, which fits
    meta.strides[1] = meta.strides[2] = meta.strides[0];
    return meta;
}

// lu_gemm_update.wgsl with the block written out: per output a sum, per row of A and column of
// B a clamped origin, per step of k a load of each column of B, then of each row of A with its
// row's products; at the end the block's copy into the array the store loop walks.
std::string gemm_wgsl() {
    using register_tile::each_column, register_tile::each_row, register_tile::unrolled;
    const register_tile::Tile& tile = kRegisterTile;
    return register_tiled(
        lu_gemm_update_wgsl,
        {{"a_rows", each_row(tile, "    let a{{i}} = params.offsets.y + min(row0 + {{i}}u, m - 1u) "
                                   "* params.strides.y;")},
         {"b_columns",
          each_column(tile, "    let b{{j}} = params.offsets.z + min(col0 + {{jl}}u, n - 1u);")},
         {"sums",
          unrolled(tile, "    {{columns}}", "var s{{i}}_{{j}}: {{element}} = {{zero}};", " ")},
         {"b_loads", each_column(tile, "        let y{{j}} = b_buf[b{{j}} + b_row];")},
         {"products",
          unrolled(tile, "        let x{{i}} = a_buf[a{{i}} + kk];\n        {{columns}}",
                   "s{{i}}_{{j}} = s{{i}}_{{j}} + x{{i}} * y{{j}};", " ")},
         {"block", register_tile::spilled(tile, "block", "s{{i}}_{{j}}")}});
}

}  // namespace

TrailingKernel gemm_kernel() {
    static const std::string wgsl = gemm_wgsl();
    // The key's parameter stays the tile side it has always carried.
    return {pipeline::key_of<GemmKernel>(16), kGemmLabel, wgsl, kRegisterTileCols,
            kRegisterTileRows};
}

Result<void> add_gemm_update(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                             std::size_t n, std::size_t k, std::size_t w, PassBatch& batch) {
    return add_gemm_update(device, working, n, k, w, gemm_kernel(), batch);
}

Result<void> add_gemm_update(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                             std::size_t n, std::size_t k, std::size_t w,
                             const TrailingKernel& layout, PassBatch& batch) {
    base::fatal_unless(k + w < n, "invariant: a GEMM update has trailing rows");
    auto meta = TRY(gemm_meta(n, k, w));
    auto kernel = TRY(pipeline::cached_pipeline(device, layout.key, layout.label, [&] {
        return pipeline::fill_template(layout.wgsl, {{"element", "f32"}, {"zero", "0.0"}});
    }));
    auto uniform = TRY(pool::uniform_record(device, meta));
    const WGPUBindGroupEntry entries[] = {
        pipeline::whole(0, working.buffer), pipeline::whole(1, working.buffer),
        pipeline::whole(2, working.buffer),
        pipeline::first_bytes(3, uniform.buffer(), sizeof(GemmMeta))};
    const pipeline::Grid grid = layout.grid(meta.shape[1], meta.shape[0]);
    batch.add(TRY(pipeline::prepare_launch(device, std::move(kernel), layout.label, entries, grid,
                                           std::move(uniform))));
    return {};
}

}  // namespace tarvex_webgpu::decomposition::detail
