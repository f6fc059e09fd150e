// Capture of WebGPU errors around a group of calls.
//
// An ErrorScope pushes validation and out-of-memory error scopes on the device and
// holds the device's scope lock until it is closed, so errors raised by the calls in between are
// attributed to this caller and never to another thread's. `close` turns whatever was caught
// into text; the caller wraps it in the TarvexError variant that fits the step. A scope that is
// never closed still pops its scopes (and drops what they caught) when it goes.
#pragma once

#include <webgpu.h>

#include <mutex>
#include <optional>
#include <string>

#include "tarvex_core/error.hpp"
#include "tarvex_webgpu/infrastructure/events.hpp"

namespace tarvex_webgpu {

class ErrorScope {
public:
    ErrorScope(WGPUDevice device, const DeviceEvents& events);
    ~ErrorScope();
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

    // Pops the scopes: the first error caught (or the device's loss) as text, or nothing.
    std::optional<std::string> close();

    // `close`, with a caught error wrapped by `make` (e.g. TarvexError::allocation).
    tarvex_core::Result<void> close_or(tarvex_core::TarvexError (*make)(std::string));

private:
    WGPUDevice device_;
    const DeviceEvents& events_;
    std::unique_lock<std::recursive_mutex> lock_;
    bool open_ = true;
};

}  // namespace tarvex_webgpu
