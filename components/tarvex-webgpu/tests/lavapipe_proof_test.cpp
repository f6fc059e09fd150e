// The smallest complete road through WebGPU on this machine's software Vulkan device: instance,
// adapter, device (with our own error and loss callbacks from the start), upload, one compute
// dispatch, read-back. Everything else in the runtime stands on these steps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "infrastructure/wait.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"
#include "tarvex_webgpu_test_kernels.hpp"

namespace tarvex_webgpu {
namespace {

using gpu::text_view;

// The slot pointer arrives through userdata1, so the slot must outlive the map request. The
// callback only stores the status, and the test examines it after polling.
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView, void* slot, void*) {
    static_cast<wait::CallbackSlot<WGPUMapAsyncStatus>*>(slot)->fill(status);
}

TEST(LavapipeProof, UploadDispatchReadBack) {
    const WebGpuDevice& shared = testing::test_device();
    WGPUDevice device = shared.device();
    WGPUQueue queue = shared.queue();

    const std::vector<float> input = {0.0F, 1.5F, -2.0F, 1e6F, 3.25F, -0.5F, 7.0F};
    // Seven floats make 28 bytes. WebGPU requires a multiple of 4 both for a buffer mapped at
    // creation and for a buffer copy.
    const std::uint64_t bytes = input.size() * sizeof(float);

    // Opened before the first object is created, so a validation error in any later step is
    // collected and reported when the scope closes.
    ErrorScope scope(device, shared.events());
    WGPUBufferDescriptor storage_desc = WGPU_BUFFER_DESCRIPTOR_INIT;
    storage_desc.label = text_view("tarvex-proof-storage");
    storage_desc.usage =
        WGPUBufferUsage_Storage | WGPUBufferUsage_CopySrc | WGPUBufferUsage_CopyDst;
    storage_desc.size = bytes;
    // Mapping at creation lets the host write the input without the MapWrite usage, which WebGPU
    // does not allow together with Storage.
    storage_desc.mappedAtCreation = true;
    gpu::Buffer storage = gpu::Buffer::adopt(wgpuDeviceCreateBuffer(device, &storage_desc));
    ASSERT_TRUE(storage);
    void* mapped = wgpuBufferGetMappedRange(storage.get(), 0, bytes);
    ASSERT_NE(mapped, nullptr);
    std::memcpy(mapped, input.data(), bytes);
    // The queue may not use a buffer while it is mapped, so this has to come before the submit.
    wgpuBufferUnmap(storage.get());

    WGPUBufferDescriptor staging_desc = WGPU_BUFFER_DESCRIPTOR_INIT;
    staging_desc.label = text_view("tarvex-proof-staging");
    // MapRead may be combined only with CopyDst, so the shader's buffer cannot be mapped for
    // reading and its contents are copied here first.
    staging_desc.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst;
    staging_desc.size = bytes;
    gpu::Buffer staging = gpu::Buffer::adopt(wgpuDeviceCreateBuffer(device, &staging_desc));

    WGPUShaderSourceWGSL wgsl = WGPU_SHADER_SOURCE_WGSL_INIT;
    wgsl.code = text_view(double_in_place_wgsl);
    WGPUShaderModuleDescriptor module_desc = WGPU_SHADER_MODULE_DESCRIPTOR_INIT;
    // The WGSL source is passed as a chained struct, so wgsl must stay alive until the module is
    // created.
    module_desc.nextInChain = &wgsl.chain;
    module_desc.label = text_view("tarvex-proof");
    gpu::ShaderModule module =
        gpu::ShaderModule::adopt(wgpuDeviceCreateShaderModule(device, &module_desc));

    WGPUComputePipelineDescriptor pipeline_desc = WGPU_COMPUTE_PIPELINE_DESCRIPTOR_INIT;
    pipeline_desc.label = text_view("tarvex-proof");
    pipeline_desc.compute.module = module.get();
    pipeline_desc.compute.entryPoint = text_view("main");
    gpu::ComputePipeline pipeline =
        gpu::ComputePipeline::adopt(wgpuDeviceCreateComputePipeline(device, &pipeline_desc));
    // The pipeline was given no explicit layout, so one is derived from the shader and the bind
    // group must be built from it.
    gpu::BindGroupLayout layout =
        gpu::BindGroupLayout::adopt(wgpuComputePipelineGetBindGroupLayout(pipeline.get(), 0));

    WGPUBindGroupEntry entry = WGPU_BIND_GROUP_ENTRY_INIT;
    entry.binding = 0;
    entry.buffer = storage.get();
    entry.size = bytes;
    WGPUBindGroupDescriptor group_desc = WGPU_BIND_GROUP_DESCRIPTOR_INIT;
    group_desc.layout = layout.get();
    group_desc.entryCount = 1;
    group_desc.entries = &entry;
    gpu::BindGroup group = gpu::BindGroup::adopt(wgpuDeviceCreateBindGroup(device, &group_desc));

    gpu::CommandEncoder encoder =
        gpu::CommandEncoder::adopt(wgpuDeviceCreateCommandEncoder(device, nullptr));
    {
        gpu::ComputePassEncoder pass = gpu::ComputePassEncoder::adopt(
            wgpuCommandEncoderBeginComputePass(encoder.get(), nullptr));
        wgpuComputePassEncoderSetPipeline(pass.get(), pipeline.get());
        wgpuComputePassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
        wgpuComputePassEncoderDispatchWorkgroups(pass.get(), 1, 1, 1);
        // The pass must end before the encoder can record the copy that follows.
        wgpuComputePassEncoderEnd(pass.get());
    }
    // Recorded after the pass, so the copy sees the values the shader wrote.
    wgpuCommandEncoderCopyBufferToBuffer(encoder.get(), storage.get(), 0, staging.get(), 0, bytes);
    gpu::CommandBuffer commands =
        gpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw_commands = commands.get();
    wgpuQueueSubmit(queue, 1, &raw_commands);

    wait::CallbackSlot<WGPUMapAsyncStatus> map_slot;
    WGPUBufferMapCallbackInfo map_info = WGPU_BUFFER_MAP_CALLBACK_INFO_INIT;
    map_info.mode = WGPUCallbackMode_AllowSpontaneous;
    map_info.callback = &on_mapped;
    map_info.userdata1 = &map_slot;
    wgpuBufferMapAsync(staging.get(), WGPUMapMode_Read, 0, bytes, map_info);
    // Closed before the wait, so a failed step is reported with its own text and not as a failed
    // mapping.
    std::optional<std::string> error = scope.close();
    ASSERT_FALSE(error) << *error;

    wgpuDevicePoll(device, true, nullptr);  // map callbacks run inside the poll
    struct NoWaker {};
    // The blocking poll has already run the callback, so the status should be present and the
    // waker has nothing to do. A request still pending would fail here.
    ASSERT_EQ(map_slot.poll(NoWaker{}), WGPUMapAsyncStatus_Success);
    const void* view = wgpuBufferGetConstMappedRange(staging.get(), 0, bytes);
    ASSERT_NE(view, nullptr);
    std::vector<float> output(input.size());
    std::memcpy(output.data(), view, bytes);
    // Unmapping invalidates view, so the values are copied out first.
    wgpuBufferUnmap(staging.get());

    // The kernel computes 2x + 1: 1.5 gives 4, -0.5 gives 0 and 1e6 gives 2000001. All of these
    // are exact in a float, so no tolerance is needed.
    for (std::size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(output[i], input[i] * 2.0F + 1.0F) << "element " << i;
    // Confirms that no error slipped past the scope to the device-wide callback.
    EXPECT_FALSE(shared.events().take_uncaptured_error());
}

// A validation error inside a scope comes back as text; outside any scope it is recorded by our
// callback. Neither may end the process.
TEST(LavapipeProof, ValidationErrorsAreCapturedNotFatal) {
    const WebGpuDevice& shared = testing::test_device();

    WGPUBufferDescriptor bad = WGPU_BUFFER_DESCRIPTOR_INIT;
    bad.usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_Storage;  // not a valid combination
    bad.size = 16;
    {
        ErrorScope scope(shared.device(), shared.events());
        gpu::Buffer buffer = gpu::Buffer::adopt(wgpuDeviceCreateBuffer(shared.device(), &bad));
        std::optional<std::string> error = scope.close();
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->empty());
    }
    // The same descriptor with no scope open, so the error goes to the device's uncaptured-error
    // callback.
    gpu::Buffer unscoped = gpu::Buffer::adopt(wgpuDeviceCreateBuffer(shared.device(), &bad));
    EXPECT_TRUE(shared.events().take_uncaptured_error());
    // A validation error must leave the device usable, since other tests share it.
    EXPECT_FALSE(shared.events().lost());
}

}  // namespace
}  // namespace tarvex_webgpu
