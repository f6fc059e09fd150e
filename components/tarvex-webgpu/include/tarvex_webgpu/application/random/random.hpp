// Seeded random arrays: device buffers of rank-1 or rank-2 shape filled with uniform or normal
// float32 numbers that follow from the 64-bit seed alone.
//
// The numbers are drawn on the host, one after the other on the calling thread (each draw
// depends on the state the previous one left), into a row-major host array that is then
// uploaded as a new buffer; nothing random runs on the GPU and no kernel is launched. Seed 0
// starts where seed 0x9E3779B97F4A7C15 does (the generator needs a non-zero state). The caller
// keeps the shape; the buffer holds the elements in row-major order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "omnar/layout.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::random {

// float(u) * (high - low) + low per element, u uniform in [0, 1), each operation rounded to
// float32. A shape whose buffer cannot exist on the device is refused before any draw.
template <std::size_t D>
Result<WebGpuBuffer<float>> uniform_with_seed(const WebGpuDevice& device,
                                              const omnar::Shape<D>& shape, std::uint64_t seed,
                                              float low, float high);

// float(z) * std + mean per element, z a standard normal (ziggurat) draw.
template <std::size_t D>
Result<WebGpuBuffer<float>> normal_with_seed(const WebGpuDevice& device,
                                             const omnar::Shape<D>& shape, std::uint64_t seed,
                                             float mean, float std);

}  // namespace tarvex_webgpu::random
