#include "application/decomposition/trailing_pass.hpp"

#include <limits>

#include "base/text.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu/infrastructure/submit.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::decomposition::detail {

Result<void> narrow_fields(std::initializer_list<U32Field> fields) {
    for (const U32Field& field : fields) {
        if (field.value > std::numeric_limits<std::uint32_t>::max()) {
            return tarvex_core::dispatch_error(base::cat(field.what, " ", field.value, " exceeds u32"));
        }
        *field.field = static_cast<std::uint32_t>(field.value);
    }
    return {};
}

void PassBatch::record(WGPUCommandEncoder encoder) const {
    for (const PreparedPass& pass : passes_) {
        pipeline::encode_compute_pass(encoder, pass.kernel.get(), pass.group.get(), pass.grid, pass.label);
    }
}

Result<void> PassBatch::submit(const WebGpuDevice& device, std::string_view label) {
    ErrorScope scope(device.device(), device.events());
    auto encoder = pipeline::command_encoder(device, label);
    record(encoder.get());
    auto submitted = finish_and_submit(device, scope, encoder, label, &TarvexError::dispatch);
    clear();
    return submitted;
}

Result<void> submit_working_pass(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                                 const PipelineCacheKey& key, std::string_view label, std::string_view wgsl,
                                 std::span<const std::byte> record, pipeline::Grid grid) {
    PassBatch batch;
    if (auto queued = queue_working_pass(device, working, key, label, wgsl, record, grid, batch); !queued) return queued;
    return batch.submit(device, label);
}

Result<void> queue_working_pass(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                                const PipelineCacheKey& key, std::string_view label, std::string_view wgsl,
                                std::span<const std::byte> record, pipeline::Grid grid, PassBatch& batch) {
    auto kernel = TRY(pipeline::cached_pipeline(device, key, label, [&] { return std::string(wgsl); }));
    auto uniform = TRY(pool::write_uniform(device, record));
    const WGPUBindGroupEntry entries[] = {pipeline::whole(0, working.buffer),
                                          pipeline::first_bytes(1, uniform.buffer(), record.size())};
    auto group = TRY(pipeline::create_bind_group(device, kernel, label, entries));
    batch.add({std::move(kernel), std::move(group), grid, label, std::move(uniform)});
    return {};
}

Result<void> copy_buffer(const WebGpuDevice& device, const gpu::Buffer& source, const gpu::Buffer& destination,
                         std::size_t bytes, std::string_view label) {
    if (bytes == 0) return {};
    ErrorScope scope(device.device(), device.events());
    auto encoder = pipeline::command_encoder(device, label);
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), source.get(), 0, destination.get(), 0, bytes);
    return finish_and_submit(device, scope, encoder, label, &TarvexError::transfer);
}

}  // namespace tarvex_webgpu::decomposition::detail
