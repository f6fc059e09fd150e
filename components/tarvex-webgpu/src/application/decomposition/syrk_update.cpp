/*
 * Adds to the caller's batch one compute pass that subtracts a factored panel's product with its
 * own transpose from the trailing matrix. The shader text is assembled once from a template, its
 * repeated statements generated for the shared register tile; the element type and the zero stay
 * open until the launcher fills them. Panel and target both lie in the one working matrix and are
 * told apart only by offsets and strides, so the panel must be final by the time this pass runs.
 */
#include "application/decomposition/syrk_update.hpp"

#include "application/decomposition/trailing_pass.hpp"
#include "base/expected.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::decomposition::detail {

namespace {

struct SyrkKernel {};
constexpr std::string_view kSyrkLabel = "tarvex-syrk";

// With n = 10, k = 2 and w = 3, t is 5, C starts at element 5 * 11 = 55 and the panel at 5 * 10 +
// 2 = 52. The unsigned subtraction needs k + w <= n; add_syrk_update insists on the stricter k + w
// < n before calling.
Result<SyrkMeta> syrk_meta(std::size_t n, std::size_t k, std::size_t w) {
    const std::size_t t = n - k - w;
    SyrkMeta meta;
    TRY(uniform::narrow({{&meta.rows, t, "SYRK row count"},
                         {&meta.cols, t, "SYRK col count"},
                         {&meta.row_stride, n, "SYRK row stride"},
                         {&meta.col_stride, 1, "SYRK col stride"},
                         {&meta.offset, (k + w) * (n + 1), "SYRK offset"},
                         {&meta.panel_offset, (k + w) * n + k, "SYRK panel offset"},
                         {&meta.panel_stride, n, "SYRK panel stride"}},
                        uniform::kTerse));
    meta.panel_cols = static_cast<std::uint32_t>(w);  // w < n, which fits
    return meta;
}

// cholesky_syrk_update.wgsl with the block written out: per output a sum, per row and column a
// clamped panel origin, per step a load of each column's panel entry, then of each row's with
// its row's products; at the end the block's copy into the array the store loop walks.
std::string syrk_wgsl() {
    using register_tile::each_column, register_tile::each_row, register_tile::unrolled;
    const register_tile::Tile& tile = kRegisterTile;
    // The clamp keeps loads inside the panel when a tile hangs over the edge: for a tile starting
    // at row 16 of 20, rows 20 to 31 all load row 19. Columns clamp against `rows` too, which
    // works because C is square and both factors come from the same panel.
    return register_tiled(
        cholesky_syrk_update_wgsl,
        {{"p_rows",
          each_row(tile,
                   "    let p{{i}} = syrk_meta.panel_offset + min(row0 + {{i}}u, rows - 1u) * "
                   "syrk_meta.panel_stride;")},
         {"q_columns",
          each_column(tile,
                      "    let q{{j}} = syrk_meta.panel_offset + min(col0 + {{jl}}u, rows - 1u) * "
                      "syrk_meta.panel_stride;")},
         {"sums",
          unrolled(tile, "    {{columns}}", "var s{{i}}_{{j}}: {{element}} = {{zero}};", " ")},
         {"q_loads", each_column(tile, "        let y{{j}} = trail[q{{j}} + kk];")},
         {"products",
          unrolled(tile, "        let x{{i}} = trail[p{{i}} + kk];\n        {{columns}}",
                   "s{{i}}_{{j}} = s{{i}}_{{j}} + x{{i}} * y{{j}};", " ")},
         {"block", register_tile::spilled(tile, "block", "s{{i}}_{{j}}")}});
}

}  // namespace

// The returned kernel only views its text, so the string is static: it is built on the first call
// and outlives every copy of the view.
TrailingKernel syrk_kernel() {
    static const std::string wgsl = syrk_wgsl();
    // The key's parameter stays the tile side it has always carried.
    return {pipeline::key_of<SyrkKernel>(16), kSyrkLabel, wgsl, kRegisterTileCols,
            kRegisterTileRows};
}

Result<void> add_syrk_update(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                             std::size_t n, std::size_t k, std::size_t w, PassBatch& batch) {
    return add_syrk_update(device, working, n, k, w, syrk_kernel(), batch);
}

// The layout's key, text and group sizes have to belong together, since the pipeline is cached
// under the key and the grid follows the group sizes.
Result<void> add_syrk_update(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                             std::size_t n, std::size_t k, std::size_t w,
                             const TrailingKernel& layout, PassBatch& batch) {
    base::fatal_unless(k + w < n, "invariant: a SYRK update has trailing rows");
    auto meta = TRY(syrk_meta(n, k, w));
    auto kernel = TRY(pipeline::cached_pipeline(device, layout.key, layout.label, [&] {
        return pipeline::fill_template(layout.wgsl, {{"element", "f32"}, {"zero", "0.0"}});
    }));
    auto uniform = TRY(pool::uniform_record(device, meta));
    const WGPUBindGroupEntry entries[] = {
        pipeline::whole(0, working.buffer),
        pipeline::first_bytes(1, uniform.buffer(), sizeof(SyrkMeta))};
    // The grid spans the whole square, not just its lower triangle: t = 100 with 64 columns and 16
    // rows a group gives 2 x 7 workgroups.
    const pipeline::Grid grid = layout.grid(meta.cols, meta.rows);
    batch.add(TRY(pipeline::prepare_launch(device, std::move(kernel), layout.label, entries, grid,
                                           std::move(uniform))));
    return {};
}

}  // namespace tarvex_webgpu::decomposition::detail
