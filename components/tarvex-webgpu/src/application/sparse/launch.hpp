// Shared by spmv and spmm: their uniform records, and the preparation of their launch from a
// record and the four storage bindings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/expected.hpp"
#include "omnar/layout.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/sparse/sparse.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"

namespace tarvex_webgpu::sparse {

inline constexpr std::uint32_t kSparseWorkgroupSize = 256;

// The uniform records of spmm and spmv.
struct SpmmMeta {
    std::uint32_t matrix_shape[2];  // rows, cols of A
    std::uint32_t b_shape[2];       // rows of B (= cols of A), columns of B
    std::int32_t b_strides[2];
    std::uint32_t offsets[2];  // element offset of B, nnz (word offset of the row pointers)
};
static_assert(sizeof(SpmmMeta) == 32);
inline constexpr uniform::WgslStruct kSpmmMetaWgsl{
    "SpmmMeta", sizeof(SpmmMeta),
    std::array{uniform::WgslField{"matrix_shape", "vec2<u32>", offsetof(SpmmMeta, matrix_shape)},
               uniform::WgslField{"b_shape", "vec2<u32>", offsetof(SpmmMeta, b_shape)},
               uniform::WgslField{"b_strides", "vec2<i32>", offsetof(SpmmMeta, b_strides)},
               uniform::WgslField{"offsets", "vec2<u32>", offsetof(SpmmMeta, offsets)}}};

struct SpmvMeta {
    std::uint32_t offsets[4];  // nnz (word offset of the row pointers), 0, 0, 0
};
static_assert(sizeof(SpmvMeta) == 16);
inline constexpr uniform::WgslStruct kSpmvMetaWgsl{
    "SpmvMeta", sizeof(SpmvMeta),
    std::array{uniform::WgslField{"offsets", "vec4<u32>", offsetof(SpmvMeta, offsets)}}};

// The uniform-record protocol, then the launch binding 0 = meta, 1 = values, 2 = indices,
// 3 = the dense operand, 4 = the output.
template <class Meta>
Result<pipeline::Launch> prepare_launch(const WebGpuDevice& device, gpu::ComputePipeline kernel,
                                        std::string_view label, const Meta& meta,
                                        const GpuCsrMatrix& matrix,
                                        const WebGpuBuffer<float>& operand,
                                        const WebGpuBuffer<float>& output,
                                        std::uint32_t workgroups) {
    auto grid = TRY(pipeline::launch_grid(device, workgroups, kSparseWorkgroupSize));
    auto uniform = TRY(pool::uniform_record(device, meta));
    const WGPUBindGroupEntry entries[] = {
        pipeline::first_bytes(0, uniform.buffer(), sizeof(Meta)),
        pipeline::whole(1, matrix.values.buffer), pipeline::whole(2, matrix.indices.buffer),
        pipeline::whole(3, operand.buffer), pipeline::whole(4, output.buffer)};
    return pipeline::prepare_launch(device, std::move(kernel), label, entries, grid,
                                    std::move(uniform));
}

}  // namespace tarvex_webgpu::sparse
