// The Python layer's sums over compute backends: a device, its float32 buffers, its complex
// buffers.
//
// Two backends are named, WebGPU and CUDA, but the CUDA backend is not built in: acquiring it
// always fails, so no CUDA device and no CUDA buffer can exist. Every operation still checks
// the case it is given and refuses a buffer of another backend with a fixed text, so the day a
// second backend exists, nothing silently reads the wrong kind of memory.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "pellor/complex.hpp"
#include "tarvex_core/error.hpp"
#include "tarvex_python/binding/error.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/infrastructure/buffer.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_python {

using tarvex_core::TarvexError;
using tarvex_webgpu::DeviceView;
using tarvex_webgpu::WebGpuBuffer;
using tarvex_webgpu::WebGpuDevice;

// The two texts of a buffer of another backend (element-wise operations and downloads).
inline constexpr std::string_view kOperandsOfOtherBackend =
    "array operands belong to different backends";
inline constexpr std::string_view kBufferOfOtherBackend =
    "array buffer belongs to a different backend";

// A buffer of the CUDA backend: it has a length, and no value of it can be made.
template <class T>
class CudaBuffer {
public:
    std::size_t len = 0;

private:
    CudaBuffer() = default;
};

template <class T>
class BackendBufferOf {
public:
    BackendBufferOf(WebGpuBuffer<T> buffer) : value_(std::move(buffer)) {}  // NOLINT: the one case

    // The WebGPU buffer, or null for a buffer of another backend.
    const WebGpuBuffer<T>* webgpu() const { return std::get_if<WebGpuBuffer<T>>(&value_); }
    std::size_t len() const {
        return std::visit([](const auto& buffer) { return buffer.len; }, value_);
    }

private:
    std::variant<WebGpuBuffer<T>, CudaBuffer<T>> value_;
};

using BackendBuffer = BackendBufferOf<float>;
using BackendComplexBuffer = BackendBufferOf<pellor::Complex<float>>;

// Reads `destination.size()` elements of a WebGPU buffer: LengthMismatch when the count differs
// from the buffer's; nothing is submitted for none. Waits for the GPU.
template <class T>
tarvex_core::Result<void> download_webgpu(const WebGpuDevice& device, const WebGpuBuffer<T>& source,
                                          std::span<T> destination);

class BackendDevice {
public:
    // Selects a backend by name (ASCII lower-cased; "webgpu" when none is given) and acquires a
    // device of it. Raises ValueError for an unknown name and RuntimeError when acquisition fails.
    static binding::PyResult<BackendDevice> try_default(const std::optional<std::string>& name);

    // Every operation of this layer runs on the WebGPU device (the only one that can exist).
    const WebGpuDevice& webgpu() const { return std::get<WebGpuDevice>(value_); }
    // Whether both handles are clones of one acquired device.
    bool same_device(const BackendDevice& other) const {
        return webgpu().device() == other.webgpu().device();
    }

    // Reads `destination.size()` elements of `buffer`: Dispatch for a buffer of another backend,
    // LengthMismatch when the count differs from the buffer's; nothing is submitted for none.
    tarvex_core::Result<void> download_f32(const BackendBuffer& buffer,
                                           std::span<float> destination) const;
    tarvex_core::Result<void> download_complex(const BackendComplexBuffer& buffer,
                                               std::span<pellor::Complex<float>> destination) const;

    // Empties the device's staging and uniform pools (when the Python Device object goes).
    void clear_pools() const { webgpu().clear_pools(); }

private:
    explicit BackendDevice(WebGpuDevice device) : value_(std::move(device)) {}

    std::variant<WebGpuDevice, tarvex_webgpu::CudaDevice> value_;
};

}  // namespace tarvex_python
