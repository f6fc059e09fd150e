// Shared by spmv and spmm: the launch record (PreparedSpmv / PreparedSpmm), its preparation from
// a uniform record and the four storage bindings, its submission, and the test that picks the
// dense-rhs kernel.
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>

#include "omnar/layout.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/sparse.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::sparse {

inline constexpr std::uint32_t kWorkgroupSize = 256;

// What one launch needs. Dropping it releases the pipeline and bind group handles and returns
// the uniform buffer to its pool (after the submission, so later writes queue behind this pass).
struct PreparedLaunch {
    WebGpuDevice device;
    gpu::ComputePipeline pipeline;
    gpu::BindGroup bind_group;
    pool::UniformGuard uniform;
    std::uint32_t workgroups = 0;
    pipeline::Grid grid;
};
using PreparedSpmv = PreparedLaunch;
using PreparedSpmm = PreparedLaunch;

// The uniform-record protocol, then the bind group: 0 = meta, 1 = values, 2 = indices,
// 3 = the dense operand, 4 = the output.
template <class Meta>
Result<PreparedLaunch> prepare_launch(const WebGpuDevice& device, gpu::ComputePipeline kernel, std::string_view label,
                                      const Meta& meta, const GpuCsrMatrix& matrix, const WebGpuBuffer<float>& operand,
                                      const WebGpuBuffer<float>& output, std::uint32_t workgroups) {
    static_assert(std::is_trivially_copyable_v<Meta>);
    auto grid = TRY(pipeline::launch_grid(device, workgroups, kWorkgroupSize));
    auto uniform = TRY(pool::uniform_record(device, meta));
    const WGPUBindGroupEntry entries[] = {pipeline::first_bytes(0, uniform.buffer(), sizeof(Meta)),
                                          pipeline::whole(1, matrix.values.buffer),
                                          pipeline::whole(2, matrix.indices.buffer), pipeline::whole(3, operand.buffer),
                                          pipeline::whole(4, output.buffer)};
    auto group = TRY(pipeline::create_bind_group(device, kernel, label, entries));
    return PreparedLaunch{device, std::move(kernel), std::move(group), std::move(uniform), workgroups, grid};
}

inline Result<void> submit_launch(const PreparedLaunch& launch, std::string_view label) {
    if (launch.workgroups == 0) return {};
    return pipeline::submit_bound_pass(launch.device, launch.pipeline, launch.bind_group, launch.grid, label);
}

}  // namespace tarvex_webgpu::sparse
