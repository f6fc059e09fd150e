/*
 * Opens the device that a Python caller names and copies device buffers back into host memory. The
 * name is lowercased and matched against two backends, and an unsupported one becomes a ValueError
 * quoting the lowered text. Both member downloads share a template that checks the buffer's
 * backend before download_webgpu checks its length and reads it. Opening reports failure as a
 * pending Python exception, while downloads return a core Result, which suits array.cpp, where
 * they run without the interpreter lock.
 */
#include "tarvex_python/backend.hpp"

#include <Python.h>

#include <array>
#include <cstdint>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"

namespace tarvex_python {

namespace {

constexpr std::string_view kDeviceLabel = "tarvex-py-device";

// Only A to Z change; every other byte, non-ASCII ones included, stays as it is.
std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Decodes one code point of valid UTF-8 (the text came from PyUnicode_AsUTF8AndSize).
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // The lead byte sets the number of continuation bytes, and the mask keeps its payload: for C3
    // A9, extra is 1 and the mask 0x1F, so 3 << 6 | 0x29 gives U+00E9.
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t code = lead & (0x3F >> extra);
    for (int k = 0; k < extra && i < text.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    return code;
}

std::string hex(std::uint32_t value) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string out;
    // The lowest digit comes out first, so each goes in front: 0x1b yields "b", then "1b". The
    // test comes last so that zero still gives "0".
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return out;
}

// The name as a double-quoted literal: \" \\ \t \n \r \0, and \u{hex} for anything else that
// is not printable.
std::string quoted_literal(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = next_code_point(text, i);
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\n': out += "\\n"; break;
            case U'\r': out += "\\r"; break;
            case U'\0': out += "\\0"; break;
            default:
                if (Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(c))) {
                    // Copies the source bytes, so a printable multi-byte character stays whole.
                    out.append(text.substr(start, i - start));
                } else {
                    out += base::cat("\\u{", hex(static_cast<std::uint32_t>(c)), '}');
                }
        }
    }
    out += '"';
    return out;
}

template <class T>
tarvex_core::Result<void> download(const WebGpuDevice& device, const BackendBufferOf<T>& buffer,
                                   std::span<T> destination) {
    const WebGpuBuffer<T>* source = buffer.webgpu();
    if (source == nullptr) return tarvex_core::dispatch_error(std::string(kBufferOfOtherBackend));
    return download_webgpu(device, *source, destination);
}

// unsupported backend "vulkan"; expected 'webgpu' or 'cuda'
std::string unsupported_backend_message(std::string_view lowered_name) {
    return base::cat("unsupported backend ", quoted_literal(lowered_name),
                     "; expected 'webgpu' or 'cuda'");
}

}  // namespace

template <class T>
tarvex_core::Result<void> download_webgpu(const WebGpuDevice& device, const WebGpuBuffer<T>& source,
                                          std::span<T> destination) {
    // The span must match the element count exactly; a longer one is refused too, not partly
    // filled.
    if (destination.size() != source.len) {
        return std::unexpected(TarvexError::length_mismatch(destination.size(), source.len));
    }
    if (destination.empty()) return {};
    const std::size_t read_bytes = destination.size() * sizeof(T);
    // WebGPU copies between buffers in multiples of 4 bytes, hence a copy size kept apart from the
    // bytes the caller wants. Three floats give 12, already a multiple.
    auto copy_bytes = TRY(WebGpuDevice::aligned_size(read_bytes, 4));
    return device.stage_and_read(source.buffer, copy_bytes, read_bytes, destination);
}
// The template's body is in this source file, so other files can link only against the element
// types instantiated here; a new one needs its own line.
template tarvex_core::Result<void> download_webgpu(const WebGpuDevice&, const WebGpuBuffer<float>&,
                                                   std::span<float>);
template tarvex_core::Result<void> download_webgpu(const WebGpuDevice&,
                                                   const WebGpuBuffer<pellor::Complex<float>>&,
                                                   std::span<pellor::Complex<float>>);

binding::PyResult<BackendDevice> BackendDevice::try_default(
    const std::optional<std::string>& name) {
    // No name means WebGPU, and "CUDA" takes the same branch as "cuda".
    const std::string lowered = ascii_lowercase(name.value_or("webgpu"));
    if (lowered == "webgpu") {
        const tarvex_webgpu::RequestedLimits limits;
        auto device = TRY_MAP(
            WebGpuDevice::try_default_with_features_and_limits(kDeviceLabel, {}, limits.get()),
            binding::raise_error);
        return BackendDevice(std::move(device));
    }
    if (lowered == "cuda") {
        auto device = tarvex_webgpu::CudaDevice::try_default();
        // error() may be read only when no device is held, so an unexpected success has to stop
        // here.
        base::fatal_unless(!device.has_value(), "the CUDA backend is not built in");
        return binding::raise(device.error());
    }
    return binding::raise(PyExc_ValueError, unsupported_backend_message(lowered));
}

tarvex_core::Result<void> BackendDevice::download_f32(const BackendBuffer& buffer,
                                                      std::span<float> destination) const {
    return download(webgpu(), buffer, destination);
}

// Lengths count complex elements, not floats: a buffer of 5 needs a span of 5.
tarvex_core::Result<void> BackendDevice::download_complex(
    const BackendComplexBuffer& buffer, std::span<pellor::Complex<float>> destination) const {
    return download(webgpu(), buffer, destination);
}

}  // namespace tarvex_python
