// Waiting for a webgpu.h callback: a one-shot slot the callback fills, polled as a future or
// waited on.
#pragma once

#include <webgpu.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/sanitizer.hpp"
#include "quellis/global.hpp"
#include "tarvex_webgpu/infrastructure/driver.hpp"

#if defined(BASE_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace tarvex_webgpu::wait {

// A callback's userdata reaches whichever thread's poll delivers the callback through
// wgpu-native's own locks, which ThreadSanitizer cannot see (the library is not instrumented).
// In a ThreadSanitizer build these two state the ordering those locks give: everything the
// requesting thread wrote before `handed_to_callback` is visible after `received_in_callback`.
// Elsewhere they are empty.
inline void* handed_to_callback(void* userdata) {
#if defined(BASE_THREAD_SANITIZER)
    __tsan_release(userdata);
#endif
    return userdata;
}

inline void received_in_callback(void* userdata) {
#if defined(BASE_THREAD_SANITIZER)
    __tsan_acquire(userdata);
#else
    (void)userdata;
#endif
}

// Filled once by a callback (on any thread), taken once by the waiter.
template <class T>
class CallbackSlot {
public:
    // Notifies under the lock: a waiter that sees the value may destroy the slot at once.
    void fill(T value) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = std::move(value);
        filled_.notify_all();
    }

    // The value once the callback has run, waiting at most `timeout` for it.
    template <class Rep, class Period>
    std::optional<T> take_within(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        filled_.wait_for(lock, timeout, [this] { return value_.has_value(); });
        return std::exchange(value_, std::nullopt);
    }

    // Future protocol: the value once the callback has run, nothing before.
    template <class Waker>
    std::optional<T> poll(const Waker&) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }

private:
    std::mutex mutex_;
    std::condition_variable filled_;
    std::optional<T> value_;
};

// Blocks (through the process-wide runtime's blocking wait) until the slot is filled,
// processing the instance's events between polls: an AllowProcessEvents callback is delivered
// only there, so nothing else could ever wake this thread. The driver's hold covers each
// processing call, never the wait around it.
template <class T>
T on_instance(WGPUInstance instance, CallbackSlot<T>& slot) {
    return quellis::global::block_on(slot, [instance] {
        driver::call(wgpuInstanceProcessEvents, instance);
        std::this_thread::yield();
    });
}

}  // namespace tarvex_webgpu::wait
