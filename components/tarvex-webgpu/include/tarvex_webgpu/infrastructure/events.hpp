// Where a device's unsolicited reports land: uncaptured errors and the loss of the device.
//
// wgpu-native's own handlers for both abort the process, so every device is created with these
// callbacks installed. The callbacks may fire on any thread and at any time up to the device's
// final release (which can come after the last WebGpuDevice is gone, when a buffer is the last
// holder), so they never touch a DeviceEvents directly: they look their target up by number in a
// process-wide registry and do nothing once it has been unregistered. The error scopes of every
// GPU call are serialised per device through `scope_mutex`, because wgpu-native keeps one scope
// stack per device, not per thread.
#pragma once

#include <webgpu.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvex_webgpu {

class DeviceEvents {
public:
    // A new sink, registered until it is destroyed.
    static std::shared_ptr<DeviceEvents> create();
    ~DeviceEvents();
    DeviceEvents(const DeviceEvents&) = delete;
    DeviceEvents& operator=(const DeviceEvents&) = delete;

    // Callback records to put into the device descriptor.
    WGPUUncapturedErrorCallbackInfo uncaptured_error_callback() const;
    WGPUDeviceLostCallbackInfo device_lost_callback() const;

    // The loss message, once the device has been lost (not when it was merely released).
    std::optional<std::string> lost() const;
    // The oldest error that reached no error scope since the last call, if any.
    std::optional<std::string> take_uncaptured_error();

    std::recursive_mutex& scope_mutex() const { return scope_mutex_; }

private:
    explicit DeviceEvents(std::uint64_t id) : id_(id) {}
    friend struct EventsRegistry;

    std::uint64_t id_;
    mutable std::mutex state_mutex_;
    std::optional<std::string> lost_;
    std::optional<std::string> uncaptured_;
    mutable std::recursive_mutex scope_mutex_;
};

}  // namespace tarvex_webgpu
