// The limits every device of this system is acquired with (the Python layer's request), under
// the W3C names, with wgpu-native's own limits chained behind them. Several lie below the W3C
// defaults (4 storage buffers per stage, a 16384-byte uniform binding, 16352 bytes of workgroup
// storage). The record points into itself, so it is neither copied nor moved: pass `get()`.
#pragma once

#include <webgpu.h>
#include <wgpu.h>

namespace tarvex_webgpu {

class RequestedLimits {
public:
    RequestedLimits();
    RequestedLimits(const RequestedLimits&) = delete;
    RequestedLimits& operator=(const RequestedLimits&) = delete;

    const WGPULimits& get() const { return limits_; }

private:
    WGPUNativeLimits native_;
    WGPULimits limits_;
};

}  // namespace tarvex_webgpu
