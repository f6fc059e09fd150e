#include "application/decomposition/syrk_update.hpp"

#include "application/decomposition/trailing_pass.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::decomposition::detail {

namespace {

struct SyrkKernel {};
constexpr std::uint32_t kTile = 16;
constexpr std::string_view kSyrkLabel = "tarvex-syrk";

Result<SyrkMeta> syrk_meta(std::size_t n, std::size_t k, std::size_t w) {
    const std::size_t t = n - k - w;
    SyrkMeta meta;
    auto narrowed = narrow_fields({{&meta.rows, t, "SYRK row count"},
                                   {&meta.cols, t, "SYRK col count"},
                                   {&meta.row_stride, n, "SYRK row stride"},
                                   {&meta.col_stride, 1, "SYRK col stride"},
                                   {&meta.offset, (k + w) * (n + 1), "SYRK offset"},
                                   {&meta.panel_offset, (k + w) * n + k, "SYRK panel offset"},
                                   {&meta.panel_stride, n, "SYRK panel stride"}});
    if (!narrowed) return std::unexpected(std::move(narrowed.error()));
    meta.panel_cols = static_cast<std::uint32_t>(w);  // w < n, which fits
    return meta;
}

}  // namespace

Result<void> submit_syrk_update(const WebGpuDevice& device, const WebGpuBuffer<float>& working, std::size_t n,
                                std::size_t k, std::size_t w) {
    omnar::fatal_unless(k + w < n, "invariant: a SYRK update has trailing rows");
    auto meta = syrk_meta(n, k, w);
    if (!meta) return std::unexpected(std::move(meta.error()));
    auto kernel = pipeline::cached_pipeline(device, pipeline::key_of<SyrkKernel>(kTile), kSyrkLabel, [] {
        return pipeline::fill_template(cholesky_syrk_update_wgsl, {{"element", "f32"}, {"zero", "0.0"}});
    });
    if (!kernel) return std::unexpected(std::move(kernel.error()));
    auto uniform = pool::uniform_record(device, *meta);
    if (!uniform) return std::unexpected(std::move(uniform.error()));
    const WGPUBindGroupEntry entries[] = {pipeline::whole(0, working.buffer),
                                          pipeline::first_bytes(1, uniform->buffer(), sizeof(SyrkMeta))};
    auto group = pipeline::create_bind_group(device, *kernel, kSyrkLabel, entries);
    if (!group) return std::unexpected(std::move(group.error()));
    const std::uint32_t side = tiles_of_16(meta->rows);
    return pipeline::submit_bound_pass(device, *kernel, *group, pipeline::Grid{side, side}, "tarvex-cholesky-syrk-update", kSyrkLabel);
}

}  // namespace tarvex_webgpu::decomposition::detail
