// stage_and_read: copy to a pooled staging buffer, map it, wait in the device poll, copy out.
//
// The staging buffer goes back to the pool only after a mapping that succeeded and was undone;
// on every other path it is released, so no pooled buffer is ever mapped or awaiting a mapping.
#include <chrono>
#include <cstring>
#include <memory>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "infrastructure/wait.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu/infrastructure/submit.hpp"

namespace tarvex_webgpu {

namespace {

struct MapOutcome {
    WGPUMapAsyncStatus status;
    std::string message;
};

using MapSlot = wait::CallbackSlot<MapOutcome>;

// The callback owns a reference to the slot, so a late callback (after the waiter gave up)
// writes into live memory; a callback that never comes leaks one small slot.
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata, void*) {
    wait::received_in_callback(userdata);
    std::unique_ptr<std::shared_ptr<MapSlot>> slot(
        static_cast<std::shared_ptr<MapSlot>*>(userdata));
    std::string text;
    if (message.data != nullptr) {
        text = message.length == WGPU_STRLEN ? std::string(message.data)
                                             : std::string(message.data, message.length);
    }
    (*slot)->fill(MapOutcome{status, std::move(text)});
}

// Polls the device until the mapping's callback has run. One poll completes every submission,
// but when several threads poll at once the one that finds a finished mapping delivers its
// callback after releasing the device's locks, so another thread's poll may return first: the
// waiter then sleeps on the slot, polling again now and then in case its mapping was not yet
// due. The wait ends only with the callback (wgpu calls it for every request, with an error
// status if the mapping is abandoned) or with the loss of the device.
Result<MapOutcome> await_mapping(const WebGpuDevice& device, MapSlot& slot) {
    constexpr auto kRepoll = std::chrono::milliseconds(1);
    for (;;) {
        // wgpu-native ends the process on a failed poll, so a device known to be lost is not
        // polled.
        if (std::optional<std::string> lost = device.events().lost()) {
            return std::unexpected(TarvexError::transfer(base::cat("device poll failed: ", *lost)));
        }
        // The driver's hold covers the poll alone, not the sleep on the slot: a fork waits at
        // most for the poll in flight.
        driver::call(wgpuDevicePoll, device.device(), true, nullptr);
        if (std::optional<MapOutcome> outcome = slot.take_within(kRepoll))
            return std::move(*outcome);
    }
}

TarvexError recording_failed(std::string text) {
    return TarvexError::transfer(base::cat("download could not be recorded: ", text));
}

}  // namespace

Result<void> WebGpuDevice::stage_and_read_bytes(const gpu::Buffer& source, std::size_t copy_bytes,
                                                std::size_t read_bytes, std::size_t alignment,
                                                void* destination, std::string_view label,
                                                const RecordBeforeCopy& before_copy) const {
    base::fatal_unless(read_bytes <= copy_bytes,
                       "invariant: read size does not exceed the copied size");
    if (copy_bytes == 0) return {};  // nothing to copy: no zero-size copy or mapping reaches WebGPU
    TRY(require_acquired_by_this_process(&TarvexError::transfer));

    auto staging = TRY(get_staging_buffer(copy_bytes));
    pool::StagingGuard guard = pool::staging_guard(*this, std::move(staging));
    WGPUBuffer staging_raw = guard.buffer().get();
    const std::uint64_t staging_size = driver::call(wgpuBufferGetSize, staging_raw);

    {
        ErrorScope recording(device(), events());
        WGPUCommandEncoderDescriptor encoder_desc = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
        encoder_desc.label = gpu::text_view(label);
        gpu::CommandEncoder encoder = gpu::CommandEncoder::adopt(
            driver::call(wgpuDeviceCreateCommandEncoder, device(), &encoder_desc));
        if (before_copy) before_copy(encoder.get());
        driver::call(wgpuCommandEncoderCopyBufferToBuffer, encoder.get(), source.get(), 0,
                     staging_raw, 0, copy_bytes);
        if (auto submitted = finish_and_submit(*this, recording, encoder, label, &recording_failed);
            !submitted) {
            return submitted;  // nothing was submitted or mapped: the staging buffer is still clean
        }
    }

    auto slot = std::make_shared<MapSlot>();
    {
        ErrorScope scope(device(), events());
        WGPUBufferMapCallbackInfo map_info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
        map_info.mode = WGPUCallbackMode_AllowSpontaneous;
        map_info.callback = &on_mapped;
        map_info.userdata1 = wait::handed_to_callback(new std::shared_ptr<MapSlot>(slot));
        driver::call(wgpuBufferMapAsync, staging_raw, WGPUMapMode_Read, 0, staging_size, map_info);
        if (std::optional<std::string> error = scope.close()) {
            guard.discard();
            return std::unexpected(
                TarvexError::transfer(base::cat("buffer mapping failed: ", *error)));
        }
    }

    Result<MapOutcome> outcome = await_mapping(*this, *slot);
    if (outcome && outcome->status != WGPUMapAsyncStatus_Success) {
        outcome = std::unexpected(
            TarvexError::transfer(base::cat("buffer mapping failed: ", outcome->message)));
    }
    if (!outcome) {
        guard.discard();
        return std::unexpected(std::move(outcome.error()));
    }

    const void* mapped = driver::call(wgpuBufferGetConstMappedRange, staging_raw, 0, staging_size);
    if (mapped == nullptr) {
        driver::call(wgpuBufferUnmap, staging_raw);
        guard.discard();
        return std::unexpected(
            TarvexError::transfer("mapped-range acquisition failed: WebGPU returned no range"));
    }
    base::fatal_unless(read_bytes <= staging_size,
                       "invariant: read size does not exceed the mapped size");
    base::fatal_unless(reinterpret_cast<std::uintptr_t>(mapped) % alignment == 0,
                       "invariant: mapped range is aligned for the element type");
    std::memcpy(destination, mapped, read_bytes);
    driver::call(wgpuBufferUnmap, staging_raw);
    return {};
}

}  // namespace tarvex_webgpu
