// DeviceView: a float32 device buffer seen through a layout, the device twin of omnar::ArrayView.
// Every operation that reads or writes a strided operand takes one, so an operand's buffer and
// its shape travel together instead of as two parameters that must be kept in step.
#pragma once

#include <cstddef>

#include "omnar/layout.hpp"
#include "tarvex_webgpu/infrastructure/buffer.hpp"

namespace tarvex_webgpu {

// The buffer is borrowed for the call the view is passed to; the layout is a copy. Nothing checks
// the layout against the buffer here: each operation does that before it records anything.
template <std::size_t D>
struct DeviceView {
    const WebGpuBuffer<float>& buffer;
    omnar::Layout<D> layout;
};

// DeviceView{buffer, layout} takes its rank from the layout.
template <std::size_t D>
DeviceView(const WebGpuBuffer<float>&, omnar::Layout<D>) -> DeviceView<D>;

}  // namespace tarvex_webgpu
