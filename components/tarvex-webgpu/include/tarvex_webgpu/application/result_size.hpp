// Results refused before they are built: an operation that would form a result on the host, only
// to have the device refuse its buffer, checks every result's size first and refuses with the
// text the buffer's creation would give. The arithmetic is overflow-checked, so an absurd shape
// is refused instead of wrapping to a small one.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu {

// A result of rows x cols elements of element_bytes each (a vector is one row).
struct ResultExtent {
    std::size_t rows = 1;
    std::size_t cols = 1;
    std::size_t element_bytes = sizeof(float);
};

// Allocation "buffer of <b> bytes exceeds the device's maximum buffer size of <limit> bytes" for
// the first result the device could not hold; when its byte count does not even fit 64 bits,
// "buffer of <count> elements of <e> bytes exceeds ..." (or "<rows> x <cols> elements" when the
// element count does not fit either). Allocates nothing.
Result<void> require_results_fit(const WebGpuDevice& device,
                                 std::initializer_list<ResultExtent> results);

}  // namespace tarvex_webgpu
