// The matrix functions of device matrices that run on the host, by the route of the host-routed
// decompositions (decomposition/host_routed/host_routed.hpp): the operand is read back once,
// the host routine of omnar_ops runs, and the result is uploaded without waiting. Failures are
// those of that route.
#pragma once

#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::linalg {

// The [n, m] Moore-Penrose pseudo-inverse (singular values at or below max(m, n)·eps(float32)
// times the largest count as zero).
Result<WebGpuBuffer<float>> pinv(const WebGpuDevice& device, DeviceView<2> a);
// e^A. Dispatch "Matrix exponential requires square matrix, got shape [r, c]" before any other
// check.
Result<WebGpuBuffer<float>> matexp(const WebGpuDevice& device, DeviceView<2> a);

}  // namespace tarvex_webgpu::linalg
