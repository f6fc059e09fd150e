// Dense float32 matrix products on the GPU: the plain product (into a new buffer or a strided
// output), the batched product with broadcasting of a one-matrix stack, the Kronecker product
// and the non-negative integer power.
//
// Operands are device buffers read through any layout (signed strides, zero strides, offsets),
// so transposed, sliced and broadcast views multiply without being copied first; each reaches
// the kernels as a 32-byte `MatrixLayout` record. New results are C-contiguous and zero-filled
// before the kernel runs. Every check runs before anything is recorded, so a failing call
// submits nothing; a successful one submits once (the power: once per product) and returns
// without waiting for the GPU. An "into" output may not be either input, nor repeat an element
// through a zero stride; the two inputs may be one buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "omnar/layout.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::linalg {

// One rank-2 operand as the kernels read it, little-endian: shape (rows, columns), strides
// (row, column) in elements, the offset of element (0, 0) and a zero tail. The WGSL struct
// is 24 bytes; its uniform buffers are always 32.
struct MatrixLayout {
    std::array<std::uint32_t, 2> shape{};
    std::array<std::int32_t, 2> strides{};
    std::uint32_t offset = 0;
    std::array<std::uint32_t, 3> padding{};
};
static_assert(sizeof(MatrixLayout) == 32);
// The WGSL struct stops after `offset` (24 bytes); the record is bound whole.
inline constexpr uniform::WgslStruct kMatrixLayoutWgsl{
    "MatrixLayout", sizeof(MatrixLayout),
    std::array{uniform::WgslField{"shape", "vec2<u32>", offsetof(MatrixLayout, shape)},
               uniform::WgslField{"strides", "vec2<i32>", offsetof(MatrixLayout, strides)},
               uniform::WgslField{"offset", "u32", offsetof(MatrixLayout, offset)}}};

// Dispatch "dimension <v> exceeds u32 range", "stride <v> exceeds i32 range" or "offset <v>
// exceeds u32 range" for the first field (rows, columns, row stride, column stride, offset)
// out of range.
Result<MatrixLayout> map_layout(const omnar::Layout<2>& layout);

// [m, k] x [k, n] -> [m, n]; Dispatch "matmul dimension mismatch: lhs [..], rhs [..]".
Result<omnar::Shape<2>> matmul_output_shape(const omnar::Shape<2>& lhs, const omnar::Shape<2>& rhs);
// [b1, m, k] x [b2, k, n] -> [max(b1, b2), m, n], where b1 = b2 or the smaller is 1;
// Dispatch "batched matmul shape mismatch: lhs [..], rhs [..]".
Result<omnar::Shape<3>> batched_matmul_output_shape(const omnar::Shape<3>& lhs,
                                                    const omnar::Shape<3>& rhs);
// [p, q] (x) [r, s] -> [p * r, q * s]; Dispatch "Kronecker row count overflows usize: p * r"
// (or column count, q * s) beyond 64 bits.
Result<omnar::Shape<2>> kron_output_shape(const omnar::Shape<2>& lhs, const omnar::Shape<2>& rhs);

// A B into a new [m, n] buffer (the zero matrix when k = 0).
Result<WebGpuBuffer<float>> matmul(const WebGpuDevice& device, DeviceView<2> a, DeviceView<2> b);

// A B written over the output region (nothing written when m, n or k is 0).
Result<void> matmul_into(const WebGpuDevice& device, DeviceView<2> a, DeviceView<2> b,
                         DeviceView<2> out);

// The product of every batch into a new [B, m, n] buffer; a stack of one matrix multiplies every
// batch of the other. One pass covers every batch.
Result<WebGpuBuffer<float>> batched_matmul(const WebGpuDevice& device, DeviceView<3> a,
                                           DeviceView<3> b);

Result<void> batched_matmul_into(const WebGpuDevice& device, DeviceView<3> a, DeviceView<3> b,
                                 DeviceView<3> out);

// A (x) B into a new [p * r, q * s] buffer: a[i][j] b[k][l] at row i r + k, column j s + l.
Result<WebGpuBuffer<float>> kron(const WebGpuDevice& device, DeviceView<2> a, DeviceView<2> b);

Result<void> kron_into(const WebGpuDevice& device, DeviceView<2> a, DeviceView<2> b,
                       DeviceView<2> out);

// A^e of a square A into a new [n, n] buffer, by square-and-multiply over the exponent's bits
// from the lowest (e = 0: the identity). The result starts as a copy of the lowest power it
// needs, not as I times it, so e = 1 gives A itself, infinities and signed zeros included.
Result<WebGpuBuffer<float>> matpow(const WebGpuDevice& device, DeviceView<2> a,
                                   std::uint32_t exponent);

}  // namespace tarvex_webgpu::linalg
