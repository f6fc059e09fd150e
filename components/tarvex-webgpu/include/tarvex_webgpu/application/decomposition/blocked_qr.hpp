// The blocked Householder QR of a device matrix: A = Q·R (m >= n) with the panels factored on
// the host and the reflectors applied to the trailing columns on the GPU.
//
// The matrix is processed in column blocks of 32. Per block the host fetches the whole column
// block, factors its rows from the diagonal down with Householder reflectors, records the packed
// result and writes R back; the kernel "tarvex-hh" then applies the block's reflectors to every
// column right of it, each invocation taking four columns. The host keeps the packed factorization
// (R on and above the diagonal, reflector tails below, heads and scale factors apart); the working
// device buffer ends holding R alone. A column whose remaining norm is exactly zero fails: there
// is no fallback to column pivoting. The input buffer is never modified.
#pragma once

#include <cstddef>

#include "omnar/layout.hpp"
#include "omnar_ops/qr.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu {

struct GpuQrDecomposition {
    // The packed factorization: qr = R above / reflector tails below (m * n), heads, tau = the
    // scale factors 2 / (v·v), m, n. Its `q()` and `r()` form the explicit factors.
    omnar_ops::QrDecomposition host;
    WebGpuBuffer<float> device;  // R (m * n), exactly zero under the diagonal
    std::size_t m = 0;
    std::size_t n = 0;
};

namespace decomposition::qr {

// Factors the m x n matrix `a` (m >= n) whose layout must be dense,
// C-contiguous and at offset 0. Fails with "QR requires m ≥ n, got shape [m, n]" before any
// other check, then with the operand, panel (column index within its block), transfer and
// buffer texts.
Result<GpuQrDecomposition> qr_decompose_blocked(const WebGpuDevice& device, DeviceView<2> a);

}  // namespace decomposition::qr

}  // namespace tarvex_webgpu
