// Kernels over strided layouts: the 80-byte `Meta` record with its WGSL text and index function
// (shared with the map-reduction kernels), the padding of rank-1/2 shapes and strides to the
// kernels' four dimensions, and the strided copy: out[index] = in[index] over the output's
// shape, the input broadcast to it. Layouts are checked against their buffers before anything
// is recorded; partial offsets may pass through negative values, final ones never leave the
// buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "omnar/error.hpp"
#include "omnar/layout.hpp"
#include "tarvex_core/ops.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::strided {

// The kernels' uniform record, little-endian, five 16-byte vectors.
struct Meta {
    std::array<std::uint32_t, 4> shape{};       // extents, padded in front with 1
    std::array<std::int32_t, 4> a_strides{};    // first input, padded in front with 0
    std::array<std::int32_t, 4> b_strides{};    // second input (map-reductions); 0 in the copy
    std::array<std::int32_t, 4> out_strides{};  // output, padded with 0
    std::array<std::uint32_t, 4> offsets{};     // a offset, b offset, out offset, element count
};
static_assert(sizeof(Meta) == 80);
inline constexpr uniform::WgslStruct kMetaWgsl{
    "Meta", sizeof(Meta),
    std::array{uniform::WgslField{"shape", "vec4<u32>", offsetof(Meta, shape)},
               uniform::WgslField{"a_strides", "vec4<i32>", offsetof(Meta, a_strides)},
               uniform::WgslField{"b_strides", "vec4<i32>", offsetof(Meta, b_strides)},
               uniform::WgslField{"out_strides", "vec4<i32>", offsetof(Meta, out_strides)},
               uniform::WgslField{"offsets", "vec4<u32>", offsetof(Meta, offsets)}}};

// WGSL `struct Meta` matching the record, and the function `strided_offsets(record, i)` that turns
// a flat index into the signed element offsets (A, B, output) through a record.
std::string_view meta_wgsl();
std::string_view index_wgsl();

// [n] -> (1, 1, 1, n), [r, c] -> (1, 1, r, c); each extent narrowed under "dimension".
Result<std::array<std::uint32_t, 4>> pad_shape(std::span<const std::size_t> shape);
// [s] -> (0, 0, 0, s), [s0, s1] -> (0, 0, s0, s1); each stride narrowed under "stride".
Result<std::array<std::int32_t, 4>> pad_strides(std::span<const std::int64_t> strides);

// out[index] = Op(in[index]) for every index of out's shape, the input broadcast to it.
// The one instance is IdentityOp (the copy). Records and submits; does not wait.
template <tarvex_core::ops::UnaryOp Op = tarvex_core::ops::IdentityOp>
Result<void> unary_elementwise_strided_into(const WebGpuDevice& device, DeviceView<2> in,
                                            DeviceView<2> out, std::uint32_t workgroup_size);

// Writes `meta` into a pooled uniform buffer bound at 0, binds `buffers` at 1, 2, ... and submits
// one pass covering `count` invocations of `workgroup_size`.
Result<void> encode_strided(const WebGpuDevice& device, const gpu::ComputePipeline& kernel,
                            const Meta& meta, std::initializer_list<const gpu::Buffer*> buffers,
                            std::uint32_t count, std::uint32_t workgroup_size,
                            std::string_view label);

}  // namespace tarvex_webgpu::strided
