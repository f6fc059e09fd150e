/*
 * Fills kernel templates, collects compute passes and sends them to the queue without waiting for
 * the device. Launches keep the order in which they were added and share one encoder, either
 * through submit or through encode when another submission carries them; in that second case the
 * caller clears the batch itself. A buffer copy takes no part in a batch: it is submitted at once,
 * ahead of passes still being held.
 */
#include "application/decomposition/trailing_pass.hpp"

#include "base/expected.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu/infrastructure/submit.hpp"

namespace tarvex_webgpu::decomposition::detail {

// The blocks go in first so that size placeholders inside their text are filled by the outer call
// as well. For the 16 x 8 tile with 8 lanes, "width" becomes 64 and "last_row" 15.
std::string register_tiled(
    std::string_view wgsl,
    std::initializer_list<std::pair<std::string_view, std::string_view>> blocks) {
    const register_tile::Tile& tile = kRegisterTile;
    return pipeline::fill_some(pipeline::fill_some(wgsl, blocks),
                               {{"rows", std::to_string(tile.rows)},
                                {"columns", std::to_string(tile.columns)},
                                {"lanes", std::to_string(tile.lanes)},
                                {"width", std::to_string(kRegisterTileCols)},
                                {"last_row", std::to_string(tile.rows - 1)}});
}

void PassBatch::encode(WGPUCommandEncoder encoder) const {
    for (const pipeline::Launch& pass : passes_) pass.encode(encoder);
}

Result<void> PassBatch::submit(const WebGpuDevice& device, std::string_view label) {
    auto submitted = pipeline::submit_encoded(
        device, label, [this](WGPUCommandEncoder encoder) { encode(encoder); });
    // The batch is emptied even when the submission failed, so calling submit again does not retry
    // the lost passes.
    clear();
    return submitted;
}

// The pass joins the batch only after the pipeline, uniform and launch have all succeeded; an
// error leaves the batch as it was.
Result<void> add_working_pass(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                              const PipelineCacheKey& key, std::string_view label,
                              std::string_view wgsl, std::span<const std::byte> record,
                              pipeline::Grid grid, PassBatch& batch) {
    auto kernel =
        TRY(pipeline::cached_pipeline(device, key, label, [&] { return std::string(wgsl); }));
    auto uniform = TRY(pool::write_uniform(device, record));
    const WGPUBindGroupEntry entries[] = {
        pipeline::whole(0, working.buffer),
        pipeline::first_bytes(1, uniform.buffer(), record.size())};
    batch.add(TRY(pipeline::prepare_launch(device, std::move(kernel), label, entries, grid,
                                           std::move(uniform))));
    return {};
}

Result<void> copy_buffer(const WebGpuDevice& device, const gpu::Buffer& source,
                         const gpu::Buffer& destination, std::size_t bytes,
                         std::string_view label) {
    if (bytes == 0) return {};
    // Opened before the encoder is created, so that creating it and recording the copy both fall
    // within the scope that finish_and_submit is given.
    ErrorScope scope(device.device(), device.events());
    auto encoder = pipeline::command_encoder(device, label);
    driver::call(wgpuCommandEncoderCopyBufferToBuffer, encoder.get(), source.get(), 0,
                 destination.get(), 0, bytes);
    return finish_and_submit(device, scope, encoder, label, &TarvexError::transfer);
}

}  // namespace tarvex_webgpu::decomposition::detail
