#include "infrastructure/acquisition.hpp"

#include "infrastructure/wait.hpp"

namespace tarvex_webgpu::acquisition {

namespace {

template <class Raw>
struct Answer {
    bool ok = false;
    Raw handle = nullptr;
};

void on_adapter(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView, void* slot, void*) {
    static_cast<wait::CallbackSlot<Answer<WGPUAdapter>>*>(slot)->fill(
        {status == WGPURequestAdapterStatus_Success && adapter != nullptr, adapter});
}

void on_device(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView, void* slot, void*) {
    static_cast<wait::CallbackSlot<Answer<WGPUDevice>>*>(slot)->fill(
        {status == WGPURequestDeviceStatus_Success && device != nullptr, device});
}

}  // namespace

gpu::Instance create_instance() { return gpu::Instance::adopt(wgpuCreateInstance(nullptr)); }

std::optional<Acquired> try_acquire(const gpu::Instance& instance, const WGPURequestAdapterOptions& options,
                                    std::string_view label, std::span<const WGPUFeatureName> features,
                                    const WGPULimits& limits) {
    if (!instance) return std::nullopt;

    wait::CallbackSlot<Answer<WGPUAdapter>> adapter_slot;
    WGPURequestAdapterCallbackInfo adapter_info = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    adapter_info.mode = WGPUCallbackMode_AllowProcessEvents;
    adapter_info.callback = &on_adapter;
    adapter_info.userdata1 = &adapter_slot;
    wgpuInstanceRequestAdapter(instance.get(), &options, adapter_info);
    Answer<WGPUAdapter> adapter_answer = wait::on_instance(instance.get(), adapter_slot);
    gpu::Adapter adapter = gpu::Adapter::adopt(adapter_answer.handle);
    if (!adapter_answer.ok) return std::nullopt;

    // Memory hints are not part of this webgpu.h; wgpu's default already favours performance.
    std::shared_ptr<DeviceEvents> events = DeviceEvents::create();
    WGPUDeviceDescriptor descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
    descriptor.label = gpu::text_view(label);
    descriptor.requiredFeatureCount = features.size();
    descriptor.requiredFeatures = features.data();
    descriptor.requiredLimits = &limits;
    descriptor.deviceLostCallbackInfo = events->device_lost_callback();
    descriptor.uncapturedErrorCallbackInfo = events->uncaptured_error_callback();

    wait::CallbackSlot<Answer<WGPUDevice>> device_slot;
    WGPURequestDeviceCallbackInfo device_info = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    device_info.mode = WGPUCallbackMode_AllowProcessEvents;
    device_info.callback = &on_device;
    device_info.userdata1 = &device_slot;
    wgpuAdapterRequestDevice(adapter.get(), &descriptor, device_info);
    Answer<WGPUDevice> device_answer = wait::on_instance(instance.get(), device_slot);
    gpu::Device device = gpu::Device::adopt(device_answer.handle);
    if (!device_answer.ok) return std::nullopt;

    gpu::Queue queue = gpu::Queue::adopt(wgpuDeviceGetQueue(device.get()));
    return Acquired{std::move(adapter), std::move(device), std::move(queue), std::move(events)};
}

}  // namespace tarvex_webgpu::acquisition
