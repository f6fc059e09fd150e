// Waiting for a webgpu.h callback: a one-shot slot the callback fills, polled as a future.
#pragma once

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <webgpu.h>

#include "quellis/global.hpp"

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

// Blocks (through the process-wide runtime's blocking wait) until the slot is filled,
// processing the instance's events between polls: an AllowProcessEvents callback is delivered
// only there, so nothing else could ever wake this thread.
template <class T>
T on_instance(WGPUInstance instance, CallbackSlot<T>& slot) {
    return quellis::global::block_on(slot, [instance] {
        wgpuInstanceProcessEvents(instance);
        std::this_thread::yield();
    });
}

}  // namespace tarvex_webgpu::wait
