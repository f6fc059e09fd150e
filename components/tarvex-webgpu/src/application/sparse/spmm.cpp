// spmm: C = A B, one invocation per element of C, with a stride-free kernel for row-major B.
#include <string>

#include "application/sparse/launch.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::sparse {

namespace spmm {

namespace {

// Cache-key tags for the two ways of reading B. Both pipelines use the same workgroup size, so the
// tag is all that tells their keys apart.
struct SpmmKernel {};
struct SpmmDenseRhsKernel {};
constexpr std::string_view kLaunchLabel = "tarvex-spmm-prepared";

// The key holds the tag and the workgroup size but not b_read. Each Kernel must therefore be
// paired with one b_read text; a second text under the same tag could be answered with the
// pipeline cached for the first.
template <class Kernel>
Result<gpu::ComputePipeline> spmm_pipeline(const WebGpuDevice& device, std::string_view label,
                                           std::string_view b_read) {
    const PipelineCacheKey key = pipeline::key_of<Kernel>(kSparseWorkgroupSize);
    return pipeline::cached_pipeline(device, key, label, [&] {
        const std::string size = std::to_string(kSparseWorkgroupSize);
        return pipeline::fill_template(
            spmm_wgsl,
            {{"b_read", b_read}, {"element", "f32"}, {"workgroup_size", size}, {"zero", "0.0"}});
    });
}

// The launch record, narrowed in its reporting order.
Result<SpmmMeta> spmm_meta(const GpuCsrMatrix& matrix, const omnar::Layout<2>& b) {
    // The caller must have checked that B's row count equals A's column count, since b.shape[0] is
    // not read here.
    SpmmMeta meta{};
    TRY(uniform::narrow({{&meta.matrix_shape[0], matrix.shape[0], "CSR row count"},
                         {&meta.matrix_shape[1], matrix.shape[1], "CSR column count"},
                         {&meta.b_shape[1], b.shape[1], "dense rhs column count"},
                         {&meta.b_strides[0], b.strides[0], "dense rhs row stride"},
                         {&meta.b_strides[1], b.strides[1], "dense rhs column stride"},
                         {&meta.offsets[0], b.offset, "dense rhs offset"},
                         {&meta.offsets[1], matrix.nnz, "CSR row pointer offset"}}));
    // Copied from the column count already narrowed above; without this line the field would stay
    // at the zero it was initialised with.
    meta.b_shape[0] = meta.matrix_shape[1];
    return meta;
}

// Only the source of the read of B depends on its layout. Both variants receive the same record
// and the same bindings, so a field added to SpmmMeta has to suit both.
Result<pipeline::Launch> prepare_spmm(const WebGpuDevice& device, const GpuCsrMatrix& matrix,
                                      DeviceView<2> b, const WebGpuBuffer<float>& output,
                                      const SpmmMeta& meta, std::uint32_t workgroups) {
    auto kernel =
        TRY(b.layout.is_c_contiguous()
                ? spmm_pipeline<SpmmDenseRhsKernel>(device, "tarvex-spmm-dense-rhs",
                                                    spmm_dense_read_wgsl)
                : spmm_pipeline<SpmmKernel>(device, "tarvex-spmm", spmm_strided_read_wgsl));
    return prepare_launch(device, std::move(kernel), kLaunchLabel, meta, matrix, b.buffer, output,
                          workgroups);
}

}  // namespace

// The order of the steps decides which error a caller sees: output overflow, allocation, shape
// mismatch, the validation of B, then narrowing. The early returns for empty results sit between
// them.
Result<WebGpuBuffer<float>> spmm(const WebGpuDevice& device, const GpuCsrMatrix& matrix,
                                 DeviceView<2> b) {
    const auto [rows, cols] = matrix.shape;
    const auto [k, n] = b.layout.shape;
    std::uint64_t count = 0;
    // Checked before the allocation, since a wrapped product would yield a buffer too small for C.
    if (__builtin_mul_overflow(rows, std::uint64_t{n}, &count)) {
        return tarvex_core::dispatch_error(
            base::cat("spmm output size ", rows, "\u00d7", n, " overflows usize"));
    }
    auto output = TRY(device.alloc_zeroed_with_hint<float>(count, PlacementHint::none()));
    if (cols != k) return std::unexpected(TarvexError::length_mismatch(cols, k));
    // Reached when A has no rows or B no columns. The shape check has already run, so mismatched
    // operands fail even when the product is empty, but B's own layout is not validated on this
    // path.
    if (count == 0) return output;
    TRY(b.validate());
    // Narrowing and the workgroup count come before the test for stored entries, so a size that
    // does not fit is reported for an A without entries too.
    auto meta = TRY(spmm_meta(matrix, b.layout));
    auto groups = TRY(pipeline::workgroups(count, kSparseWorkgroupSize));
    // No stored entry: the zero-filled output is the product (and WebGPU would refuse the
    // zero-size values binding).
    if (matrix.nnz == 0) return output;
    auto prepared = TRY(prepare_spmm(device, matrix, b, output, meta, groups));
    TRY(prepared.submit(device, kLaunchLabel));
    return output;
}

}  // namespace spmm

}  // namespace tarvex_webgpu::sparse
