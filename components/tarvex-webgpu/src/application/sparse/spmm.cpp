// spmm: C = A B, one invocation per element of C, with a stride-free kernel for row-major B.
#include <string>

#include "application/sparse/launch.hpp"
#include "base/text.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_webgpu_kernels.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::sparse {

namespace spmm {

namespace {

struct SpmmKernel {};
struct SpmmDenseRhsKernel {};
constexpr std::string_view kLaunchLabel = "tarvex-spmm-prepared";

struct SpmmMeta {
    std::uint32_t matrix_shape[2];  // rows, cols of A
    std::uint32_t b_shape[2];       // rows of B (= cols of A), columns of B
    std::int32_t b_strides[2];
    std::uint32_t offsets[2];       // element offset of B, nnz (word offset of the row pointers)
};
static_assert(sizeof(SpmmMeta) == 32);

template <class Kernel>
Result<gpu::ComputePipeline> spmm_pipeline(const WebGpuDevice& device, std::string_view label, std::string_view b_read) {
    return pipeline::cached_pipeline(device, pipeline::key_of<Kernel>(kWorkgroupSize), label, [&] {
        const std::string size = std::to_string(kWorkgroupSize);
        return pipeline::fill_template(
            spmm_wgsl, {{"b_read", b_read}, {"element", "f32"}, {"workgroup_size", size}, {"zero", "0.0"}});
    });
}

// The narrowings of the launch record, in their reporting order.
Result<SpmmMeta> spmm_meta(const GpuCsrMatrix& matrix, const omnar::Layout<2>& b) {
    namespace planning = tarvex_core::planning;
    SpmmMeta meta{};
    const std::pair<std::uint64_t, const char*> leading[] = {
        {matrix.shape[0], "CSR row count"}, {matrix.shape[1], "CSR column count"}, {b.shape[1], "dense rhs column count"}};
    std::uint32_t narrowed[3];
    for (std::size_t i = 0; i < 3; ++i) {
        auto v = TRY(planning::to_u32(leading[i].first, leading[i].second));
        narrowed[i] = v;
    }
    auto row_stride = TRY(planning::to_i32(b.strides[0], "dense rhs row stride"));
    auto column_stride = TRY(planning::to_i32(b.strides[1], "dense rhs column stride"));
    auto offset = TRY(planning::to_u32(b.offset, "dense rhs offset"));
    auto nnz = TRY(planning::to_u32(matrix.nnz, "CSR row pointer offset"));
    meta.matrix_shape[0] = narrowed[0];
    meta.matrix_shape[1] = narrowed[1];
    meta.b_shape[0] = narrowed[1];
    meta.b_shape[1] = narrowed[2];
    meta.b_strides[0] = row_stride;
    meta.b_strides[1] = column_stride;
    meta.offsets[0] = offset;
    meta.offsets[1] = nnz;
    return meta;
}

Result<PreparedSpmm> prepare_spmm(const WebGpuDevice& device, const GpuCsrMatrix& matrix,
                                  DeviceView<2> b, const WebGpuBuffer<float>& output,
                                  const SpmmMeta& meta, std::uint32_t workgroups) {
    auto kernel = TRY(b.layout.is_c_contiguous()
                      ? spmm_pipeline<SpmmDenseRhsKernel>(device, "tarvex-spmm-dense-rhs", spmm_dense_read_wgsl)
                      : spmm_pipeline<SpmmKernel>(device, "tarvex-spmm", spmm_strided_read_wgsl));
    return prepare_launch(device, std::move(kernel), kLaunchLabel, meta, matrix, b.buffer, output, workgroups);
}

}  // namespace

Result<WebGpuBuffer<float>> spmm(const WebGpuDevice& device, const GpuCsrMatrix& matrix,
                                 DeviceView<2> b) {
    const auto [rows, cols] = matrix.shape;
    const auto [k, n] = b.layout.shape;
    std::uint64_t count = 0;
    if (__builtin_mul_overflow(rows, std::uint64_t{n}, &count)) {
        return tarvex_core::dispatch_error(base::cat("spmm output size ", rows, "\u00d7", n, " overflows usize"));
    }
    auto output = device.alloc_zeroed_with_hint<float>(count, PlacementHint::none());
    if (!output) return output;
    if (cols != k) return std::unexpected(TarvexError::length_mismatch(cols, k));
    if (count == 0) return output;
    TRY(b.validate());
    auto meta = TRY(spmm_meta(matrix, b.layout));
    auto groups = TRY(pipeline::workgroups(count, kWorkgroupSize));
    // No stored entry: the zero-filled output is the product (and WebGPU would refuse the
    // zero-size values binding).
    if (matrix.nnz == 0) return output;
    auto prepared = TRY(prepare_spmm(device, matrix, b, *output, meta, groups));
    TRY(submit_launch(prepared, kLaunchLabel));
    return output;
}

}  // namespace spmm

}  // namespace tarvex_webgpu::sparse
