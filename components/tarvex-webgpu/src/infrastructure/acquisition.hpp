// One attempt at an adapter and a device, with the device's report callbacks installed from the
// start. Private to the device code (and its tests).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tarvex_webgpu/infrastructure/events.hpp"
#include "tarvex_webgpu/infrastructure/handle.hpp"

namespace tarvex_webgpu::acquisition {

struct Acquired {
    gpu::Adapter adapter;
    gpu::Device device;
    gpu::Queue queue;
    std::shared_ptr<DeviceEvents> events;
};

// Headless instance with the options wgpu-native takes from the environment.
gpu::Instance create_instance();

// Requests an adapter with `options`, then a device from it; empty when either request fails
// (their errors are dropped: the caller reports one fixed text).
std::optional<Acquired> try_acquire(const gpu::Instance& instance,
                                    const WGPURequestAdapterOptions& options,
                                    std::string_view label,
                                    std::span<const WGPUFeatureName> features,
                                    const WGPULimits& limits);

}  // namespace tarvex_webgpu::acquisition
