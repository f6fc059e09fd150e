// DeviceView: a float32 device buffer seen through a layout, the device twin of omnar::ArrayView,
// and DeviceArray, an owned buffer with its layout. Every operation that reads or writes a strided
// operand takes a DeviceView, so an operand's buffer and its shape travel together instead of as
// two parameters that must be kept in step.
#pragma once

#include <cstddef>

#include "omnar/layout.hpp"
#include "tarvex_core/error.hpp"
#include "tarvex_webgpu/infrastructure/buffer.hpp"

namespace tarvex_webgpu {

// The buffer is borrowed for the call the view is passed to; the layout is a copy. Nothing checks
// the layout against the buffer on construction: each operation calls `validate` (or a check that
// includes it) before it records anything.
template <std::size_t D>
struct DeviceView {
    const WebGpuBuffer<float>& buffer;
    omnar::Layout<D> layout;

    // Succeeds when every element the layout reaches lies in the buffer; otherwise Dispatch
    // "layout rejected: <array error>".
    tarvex_core::Result<void> validate() const;
};

// DeviceView{buffer, layout} takes its rank from the layout.
template <std::size_t D>
DeviceView(const WebGpuBuffer<float>&, omnar::Layout<D>) -> DeviceView<D>;

// A buffer the holder owns, with the layout its elements sit in: a new output.
template <std::size_t D>
struct DeviceArray {
    WebGpuBuffer<float> buffer;
    omnar::Layout<D> layout;

    DeviceView<D> view() const { return {buffer, layout}; }
};

extern template struct DeviceView<1>;
extern template struct DeviceView<2>;
extern template struct DeviceView<3>;

}  // namespace tarvex_webgpu
