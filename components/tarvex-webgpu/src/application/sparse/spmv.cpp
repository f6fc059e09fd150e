// spmv: y = A x, one invocation per row.
#include <string>

#include "application/sparse/launch.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_webgpu_kernels.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::sparse::spmv {

namespace {

struct SpmvKernel {};
constexpr std::string_view kKernelLabel = "tarvex-spmv";
constexpr std::string_view kLaunchLabel = "tarvex-spmv-prepared";

struct SpmvMeta {
    std::uint32_t offsets[4];  // nnz (word offset of the row pointers), 0, 0, 0
};
static_assert(sizeof(SpmvMeta) == 16);

Result<gpu::ComputePipeline> spmv_pipeline(const WebGpuDevice& device) {
    return pipeline::cached_pipeline(device, pipeline::key_of<SpmvKernel>(kWorkgroupSize), kKernelLabel, [] {
        const std::string size = std::to_string(kWorkgroupSize);
        return pipeline::fill_template(spmv_wgsl, {{"element", "f32"}, {"workgroup_size", size}, {"zero", "0.0"}});
    });
}

Result<PreparedSpmv> prepare_spmv(const WebGpuDevice& device, const GpuCsrMatrix& matrix, const WebGpuBuffer<float>& x,
                                  const WebGpuBuffer<float>& y, std::uint32_t nnz, std::uint32_t workgroups) {
    auto kernel = TRY(spmv_pipeline(device));
    return prepare_launch(device, std::move(kernel), kLaunchLabel, SpmvMeta{{nnz, 0, 0, 0}}, matrix, x, y, workgroups);
}

}  // namespace

Result<WebGpuBuffer<float>> spmv(const WebGpuDevice& device, const GpuCsrMatrix& matrix, const WebGpuBuffer<float>& x) {
    const auto [rows, cols] = matrix.shape;
    auto y = device.alloc_zeroed_with_hint<float>(rows, PlacementHint::none());
    if (!y) return y;
    if (x.len != cols) return std::unexpected(TarvexError::length_mismatch(cols, x.len));
    if (rows == 0) return y;
    auto groups = TRY(pipeline::workgroups(rows, kWorkgroupSize));
    auto nnz = TRY(tarvex_core::planning::to_u32(matrix.nnz, "CSR row pointer offset"));
    // No stored entry: every row sum is empty, which the zero-filled y already holds (and WebGPU
    // would refuse the zero-size values binding).
    if (matrix.nnz == 0) return y;
    auto prepared = TRY(prepare_spmv(device, matrix, x, *y, nnz, groups));
    TRY(submit_launch(prepared, kLaunchLabel));
    return y;
}

}  // namespace tarvex_webgpu::sparse::spmv
