/*
 * Turns WebGPU's callback-based adapter and device requests into one blocking attempt that yields
 * either a full set of handles or nothing. Each request passes the address of a local slot to the
 * driver, a callback fills it, and the caller waits on the instance until the answer is there. The
 * adapter has to come first because the device is requested from it, and the queue is fetched last
 * from the finished device.
 */
#include "infrastructure/acquisition.hpp"

#include "infrastructure/wait.hpp"

namespace tarvex_webgpu::acquisition {

namespace {

// What a request callback hands back: the new handle (owned from here on) and whether the
// request succeeded.
template <class Raw>
struct Answer {
    bool ok = false;
    Raw handle = nullptr;
};

// The slot travels as the first userdata pointer. Success needs both the success status and a
// non-null handle, but the handle is passed on in either case so that the caller can take
// ownership of it.
template <class Raw, class Status, Status kSuccess>
void on_answer(Status status, Raw handle, WGPUStringView, void* slot, void*) {
    static_cast<wait::CallbackSlot<Answer<Raw>>*>(slot)->fill(
        {status == kSuccess && handle != nullptr, handle});
}

// Issues one request (`issue(callback_info)`) and waits for its answer on the instance.
template <class Raw, class Status, Status kSuccess, class CallbackInfo, class Issue>
Answer<Raw> request(WGPUInstance instance, CallbackInfo info, Issue issue) {
    // The driver holds this local's address until the callback has run, so the function must not
    // return before the wait below is over.
    wait::CallbackSlot<Answer<Raw>> slot;
    // In this mode the callback runs while the instance's events are processed, which is why the
    // wait is on the instance.
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = &on_answer<Raw, Status, kSuccess>;
    info.userdata1 = &slot;
    issue(info);
    return wait::on_instance(instance, slot);
}

}  // namespace

gpu::Instance create_instance() {
    return gpu::Instance::adopt(driver::call(wgpuCreateInstance, nullptr));
}

std::optional<Acquired> try_acquire(const gpu::Instance& instance,
                                    const WGPURequestAdapterOptions& options,
                                    std::string_view label,
                                    std::span<const WGPUFeatureName> features,
                                    const WGPULimits& limits) {
    if (!instance) return std::nullopt;

    const auto adapter_answer =
        request<WGPUAdapter, WGPURequestAdapterStatus, WGPURequestAdapterStatus_Success>(
            instance.get(), WGPURequestAdapterCallbackInfo(WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT),
            [&](WGPURequestAdapterCallbackInfo info) {
                driver::call(wgpuInstanceRequestAdapter, instance.get(), &options, info);
            });
    // Adopted before the status is looked at, so a handle that arrives with a failed answer is
    // still released. The device below follows the same order.
    gpu::Adapter adapter = gpu::Adapter::adopt(adapter_answer.handle);
    if (!adapter_answer.ok) return std::nullopt;

    // Memory hints are not part of this webgpu.h; wgpu's default already favours performance.
    std::shared_ptr<DeviceEvents> events = DeviceEvents::create();
    // The descriptor only borrows the label, features and limits. That is enough because request
    // does not return until the device answer has arrived.
    WGPUDeviceDescriptor descriptor = WGPU_DEVICE_DESCRIPTOR_INIT;
    descriptor.label = gpu::text_view(label);
    descriptor.requiredFeatureCount = features.size();
    descriptor.requiredFeatures = features.data();
    descriptor.requiredLimits = &limits;
    // The callbacks belong to the descriptor, so events must exist before the request; it is then
    // returned beside the device whose reports it receives.
    descriptor.deviceLostCallbackInfo = events->device_lost_callback();
    descriptor.uncapturedErrorCallbackInfo = events->uncaptured_error_callback();

    const auto device_answer =
        request<WGPUDevice, WGPURequestDeviceStatus, WGPURequestDeviceStatus_Success>(
            instance.get(), WGPURequestDeviceCallbackInfo(WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT),
            [&](WGPURequestDeviceCallbackInfo info) {
                driver::call(wgpuAdapterRequestDevice, adapter.get(), &descriptor, info);
            });
    gpu::Device device = gpu::Device::adopt(device_answer.handle);
    if (!device_answer.ok) return std::nullopt;

    gpu::Queue queue = gpu::Queue::adopt(driver::call(wgpuDeviceGetQueue, device.get()));
    return Acquired{std::move(adapter), std::move(device), std::move(queue), std::move(events)};
}

}  // namespace tarvex_webgpu::acquisition
