// Owners of webgpu.h handles: one reference each, released when the owner goes.
//
// Every WebGPU object the runtime touches lives in one of these, so an early return on an error
// path can never leak a buffer, a pipeline or a command encoder, and a copy is a new reference
// (AddRef) rather than an alias that could be released twice. Nothing here calls into WebGPU
// except AddRef and Release, each under the driver's shared hold (driver.hpp).
//
// WebGPU objects do not survive fork: a child inherits the handles but not the driver's threads,
// and releasing the last reference to a device waits for those threads forever. So each owner
// remembers the process generation its object was made in (copies inherit it), and an owner of
// an object from before a fork neither adds nor releases references: the child leaves the
// parent's objects alone, and the parent, which still owns them, is unaffected.
#pragma once

#include <webgpu.h>
#include <wgpu.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "tarvex_webgpu/infrastructure/driver.hpp"

namespace tarvex_webgpu::gpu {

// 0 in the process that loaded this library, one more in each forked child (fork.cpp).
std::uint32_t process_generation() noexcept;

template <class Raw, void (*AddRef)(Raw), void (*Release)(Raw)>
class Handle {
public:
    Handle() = default;

    // Takes over the reference that a create/get call of webgpu.h handed out.
    static Handle adopt(Raw raw) {
        Handle owner;
        owner.raw_ = raw;
        return owner;
    }

    // Takes a new reference to a handle somebody else owns.
    static Handle share(Raw raw) {
        if (raw != nullptr) driver::call(AddRef, raw);
        return adopt(raw);
    }

    Handle(const Handle& other) : raw_(other.raw_), generation_(other.generation_) {
        if (raw_ != nullptr && made_in_this_process()) driver::call(AddRef, raw_);
    }
    Handle(Handle&& other) noexcept
        : raw_(std::exchange(other.raw_, nullptr)), generation_(other.generation_) {}
    Handle& operator=(Handle other) noexcept {
        std::swap(raw_, other.raw_);
        std::swap(generation_, other.generation_);
        return *this;
    }
    ~Handle() { reset(); }

    void reset() {
        Raw raw = std::exchange(raw_, nullptr);
        if (raw != nullptr && made_in_this_process()) driver::call(Release, raw);
    }

    // False for an object inherited from the parent of a forked process: it must not be used.
    bool made_in_this_process() const noexcept { return generation_ == process_generation(); }

    Raw get() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }

    friend bool operator==(const Handle& a, const Handle& b) { return a.raw_ == b.raw_; }

private:
    Raw raw_ = nullptr;
    std::uint32_t generation_ = process_generation();
};

using Instance = Handle<WGPUInstance, wgpuInstanceAddRef, wgpuInstanceRelease>;
using Adapter = Handle<WGPUAdapter, wgpuAdapterAddRef, wgpuAdapterRelease>;
using Device = Handle<WGPUDevice, wgpuDeviceAddRef, wgpuDeviceRelease>;
using Queue = Handle<WGPUQueue, wgpuQueueAddRef, wgpuQueueRelease>;
using Buffer = Handle<WGPUBuffer, wgpuBufferAddRef, wgpuBufferRelease>;
using ShaderModule = Handle<WGPUShaderModule, wgpuShaderModuleAddRef, wgpuShaderModuleRelease>;
using ComputePipeline =
    Handle<WGPUComputePipeline, wgpuComputePipelineAddRef, wgpuComputePipelineRelease>;
using BindGroupLayout =
    Handle<WGPUBindGroupLayout, wgpuBindGroupLayoutAddRef, wgpuBindGroupLayoutRelease>;
using BindGroup = Handle<WGPUBindGroup, wgpuBindGroupAddRef, wgpuBindGroupRelease>;
using CommandEncoder =
    Handle<WGPUCommandEncoder, wgpuCommandEncoderAddRef, wgpuCommandEncoderRelease>;
using CommandBuffer = Handle<WGPUCommandBuffer, wgpuCommandBufferAddRef, wgpuCommandBufferRelease>;
using ComputePassEncoder =
    Handle<WGPUComputePassEncoder, wgpuComputePassEncoderAddRef, wgpuComputePassEncoderRelease>;

// A borrowed view of a text for a webgpu.h descriptor (no copy, no terminator needed).
inline WGPUStringView text_view(std::string_view text) { return {text.data(), text.size()}; }

}  // namespace tarvex_webgpu::gpu
