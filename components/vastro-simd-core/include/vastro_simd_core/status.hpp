// The one-byte result of every SIMD kernel and of the extent checks.
#pragma once

#include <cstdint>
#include <expected>

namespace vastro_simd_core {

// Done: the extents were valid and the work is done. Refused: an extent check failed and
// nothing was read or written. No other value is ever produced.
enum class KernelStatus : std::uint8_t {
    Refused = 0,
    Done = 255,
};

// The dot product's result: its value, or the refused status.
using DotResult = std::expected<float, KernelStatus>;

}  // namespace vastro_simd_core
