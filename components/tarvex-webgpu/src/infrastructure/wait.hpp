// Waiting for a webgpu.h callback: a one-shot slot the callback fills, polled as a future.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include <webgpu.h>

namespace tarvex_webgpu::wait {

// Filled once by a callback (on any thread), taken once by the waiter.
template <class T>
class CallbackSlot {
public:
    void fill(T value) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = std::move(value);
    }

    // Future protocol: the value once the callback has run, nothing before.
    template <class Waker>
    std::optional<T> poll(const Waker&) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

// Blocks until the slot is filled, processing the instance's events between polls so that a
// callback in AllowProcessEvents mode is delivered on this thread.
template <class T>
T on_instance(WGPUInstance instance, CallbackSlot<T>& slot) {
    struct NoWaker {};
    for (;;) {
        if (std::optional<T> value = slot.poll(NoWaker{})) return std::move(*value);
        wgpuInstanceProcessEvents(instance);
    }
}

}  // namespace tarvex_webgpu::wait
