#include "tarvex_webgpu/infrastructure/error_scope.hpp"

#include <array>

namespace tarvex_webgpu {

namespace {

// wgpu-native has no internal-error scope (it panics on that filter); its internal errors are
// reported as validation errors.
constexpr std::array kFilters = {WGPUErrorFilter_Validation, WGPUErrorFilter_OutOfMemory};

struct PopResult {
    bool called = false;
    std::optional<std::string> error;
};

void on_pop(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message,
            void* userdata, void*) {
    auto& result = *static_cast<PopResult*>(userdata);
    result.called = true;
    if (status != WGPUPopErrorScopeStatus_Success || type == WGPUErrorType_NoError) return;
    std::string text = message.data == nullptr         ? std::string()
                       : message.length == WGPU_STRLEN ? std::string(message.data)
                                                       : std::string(message.data, message.length);
    result.error = text.empty() ? std::string("unspecified WebGPU error") : std::move(text);
}

// wgpu-native answers a pop at once, on the calling thread; a callback that has not run on
// return is reported rather than waited for, since nothing else would ever deliver it.
std::optional<std::string> pop_one(WGPUDevice device) {
    PopResult result;
    WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    info.callback = &on_pop;
    info.userdata1 = &result;
    driver::call(wgpuDevicePopErrorScope, device, info);
    if (!result.called) return std::string("WebGPU error scope was not answered");
    return result.error;
}

}  // namespace

ErrorScope::ErrorScope(WGPUDevice device, const DeviceEvents& events)
    : device_(device), events_(events), lock_(events.scope_mutex()) {
    for (WGPUErrorFilter filter : kFilters) driver::call(wgpuDevicePushErrorScope, device_, filter);
}

ErrorScope::~ErrorScope() {
    if (open_) close();
}

std::optional<std::string> ErrorScope::close() {
    open_ = false;
    std::optional<std::string> first;
    for (std::size_t i = 0; i < kFilters.size(); ++i) {
        std::optional<std::string> caught = pop_one(device_);
        if (caught && !first) first = std::move(caught);
    }
    lock_.unlock();
    if (!first) first = events_.lost();
    return first;
}

tarvex_core::Result<void> ErrorScope::close_or(tarvex_core::TarvexError (*make)(std::string)) {
    if (std::optional<std::string> caught = close())
        return std::unexpected(make(std::move(*caught)));
    return {};
}

}  // namespace tarvex_webgpu
