// spmv: y = A x, one invocation per row.
#include <string>

#include "application/sparse/launch.hpp"
#include "base/expected.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::sparse::spmv {

namespace {

// Cache-key tag; one is enough here because x is a plain buffer and needs no second way of
// reading.
struct SpmvKernel {};
constexpr std::string_view kKernelLabel = "tarvex-spmv";
constexpr std::string_view kLaunchLabel = "tarvex-spmv-prepared";

// The workgroup size goes into both the key and the shader text, and prepare_launch shapes the
// grid with the same constant.
Result<gpu::ComputePipeline> spmv_pipeline(const WebGpuDevice& device) {
    return pipeline::cached_pipeline(
        device, pipeline::key_of<SpmvKernel>(kSparseWorkgroupSize), kKernelLabel, [] {
            const std::string size = std::to_string(kSparseWorkgroupSize);
            return pipeline::fill_template(
                spmv_wgsl, {{"element", "f32"}, {"workgroup_size", size}, {"zero", "0.0"}});
        });
}

// x takes the dense operand's place at binding 3 and y the output's at binding 4.
Result<pipeline::Launch> prepare_spmv(const WebGpuDevice& device, const GpuCsrMatrix& matrix,
                                      const WebGpuBuffer<float>& x, const WebGpuBuffer<float>& y,
                                      const SpmvMeta& meta, std::uint32_t workgroups) {
    auto kernel = TRY(spmv_pipeline(device));
    return prepare_launch(device, std::move(kernel), kLaunchLabel, meta, matrix, x, y, workgroups);
}

}  // namespace

// A wrong length of x is refused before the empty case, so a matrix with no rows still requires x
// to have one element per column.
Result<WebGpuBuffer<float>> spmv(const WebGpuDevice& device, const GpuCsrMatrix& matrix,
                                 const WebGpuBuffer<float>& x) {
    const auto [rows, cols] = matrix.shape;
    auto y = TRY(device.alloc_zeroed_with_hint<float>(rows, PlacementHint::none()));
    if (x.len != cols) return std::unexpected(TarvexError::length_mismatch(cols, x.len));
    if (rows == 0) return y;
    auto groups = TRY(pipeline::workgroups(rows, kSparseWorkgroupSize));
    // The braces zero the three unused words. The first gets nnz because the index buffer holds
    // the column indices and then the row pointers: with 5 stored entries, the row pointers start
    // at word 5.
    SpmvMeta meta{};
    TRY(uniform::narrow({{&meta.offsets[0], matrix.nnz, "CSR row pointer offset"}}));
    // No stored entry: every row sum is empty, which the zero-filled y already holds (and WebGPU
    // would refuse the zero-size values binding).
    if (matrix.nnz == 0) return y;
    auto prepared = TRY(prepare_spmv(device, matrix, x, y, meta, groups));
    TRY(prepared.submit(device, kLaunchLabel));
    return y;
}

}  // namespace tarvex_webgpu::sparse::spmv
