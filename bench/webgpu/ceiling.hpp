// The device's ceiling: small hand-tuned WGSL kernels (ceiling/*.wgsl, the fastest of those
// measured on this lavapipe device) run through our own device, pipeline cache and submission
// path, so every WebGPU benchmark can time what the device gives the same work beside ours, in
// the same rounds (a `Rival`, harness.hpp). They are a yardstick, not a model: they may add in
// any order and fuse multiply-adds, while our kernels keep their fixed arithmetic order.
//
// Each function prepares its operands and pipelines once (and checks one result against the
// host) and returns the variants that fit the size; a variant's `run(reps)` submits reps
// launches back to back, one command buffer each as our launchers do, then waits for the device.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "harness.hpp"

namespace bench_webgpu::ceiling {

using Variants = std::vector<Rival::Variant>;

// C = A B for n x n row-major operands, n a multiple of 64 (each variant needs its own tile
// multiple; those that do not fit n are left out).
Variants sgemm(const WebGpuDevice& device, std::size_t n);

// The full sum of n floats (n a multiple of 4): grid-stride partial sums, then one final pass.
Variants sum(const WebGpuDevice& device, std::size_t n);

// c = a + b of n floats (n a multiple of 4).
Variants add(const WebGpuDevice& device, std::size_t n);

// The 1M-float round trip's shape for `values`: write into a resident buffer, c = a + a, read
// all of c back (kernel and copy in one command buffer).
Variants round_trip(const WebGpuDevice& device, std::span<const float> values);

// The smallest dispatch and a 4-byte read-back of its result, in one command buffer.
Variants tiny_round_trip(const WebGpuDevice& device);

// The smallest dispatch, launched back to back with one wait at the end (per-launch cost).
Variants tiny_pipelined(const WebGpuDevice& device);

}  // namespace bench_webgpu::ceiling
