// The plain and the batched matrix product: checks, then one pass of the kernel the launch plan
// picks; the batched product covers every batch in that one pass, each operand's origin moved
// by its batch stride, and the plain product is a single batch of it.
#include <algorithm>
#include <cstdint>

#include "application/linalg/matrix_kernels.hpp"
#include "base/text.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "base/expected.hpp"

namespace tarvex_webgpu::linalg {

namespace {

std::uint32_t wrapped(std::int64_t stride) { return static_cast<std::uint32_t>(static_cast<std::uint64_t>(stride)); }

// The bind group and pass carry `launch`, the encoder `encoder`.
struct PassLabels {
    std::string_view launch;
    std::string_view encoder;
};

// The launch's kernel with the first batch's operand `records` and the record of `batches`: the
// bind group and one pass, submitted.
Result<void> submit_product(const WebGpuDevice& device, const detail::ProductLaunch& launch,
                            const WebGpuBuffer<float>& a, const WebGpuBuffer<float>& b, const WebGpuBuffer<float>& out,
                            const detail::OperandRecords& records, const detail::BatchStrides& batches,
                            const PassLabels& labels) {
    auto kernel = TRY(detail::product_pipeline(device, launch.kernel));
    auto batch_record = TRY(pool::uniform_record(device, batches));
    const auto operands = detail::operand_bindings(a, b, out, records);
    std::array<WGPUBindGroupEntry, 7> entries{};
    std::copy(operands.begin(), operands.end(), entries.begin());
    entries[6] = pipeline::whole(6, batch_record.buffer());
    auto pass = TRY(pipeline::prepare_launch(device, std::move(kernel), labels.launch, entries, launch.grid,
                                             std::move(batch_record)));
    return pass.submit(device, labels.encoder);
}

// Batch i of a rank-3 operand as a matrix: axes 1 and 2, starting `batch_stride` elements on
// per batch (0 for a stack of one, which then serves every batch).
omnar::Layout<2> batch_slice(const omnar::Layout<3>& layout, std::size_t i, std::int64_t batch_stride) {
    const std::int64_t offset = static_cast<std::int64_t>(layout.offset) + static_cast<std::int64_t>(i) * batch_stride;
    return {{layout.shape[1], layout.shape[2]}, {layout.strides[1], layout.strides[2]}, static_cast<std::size_t>(offset)};
}

}  // namespace

Result<void> matmul_into(const WebGpuDevice& device, const WebGpuBuffer<float>& a, const omnar::Layout<2>& a_layout,
                         const WebGpuBuffer<float>& b, const omnar::Layout<2>& b_layout,
                         const WebGpuBuffer<float>& out, const omnar::Layout<2>& out_layout) {
    auto shape = TRY(matmul_output_shape(a_layout.shape, b_layout.shape));
    if (auto checked = detail::check_into_operands("matmul dimension mismatch", out_layout.shape == shape, "matmul", a,
                                                   a_layout, b, b_layout, out, out_layout);
        !checked) {
        return checked;
    }
    const auto [m, n] = shape;
    if (m == 0 || n == 0 || a_layout.shape[1] == 0) return {};

    auto records = TRY(detail::operand_records(device, a_layout, b_layout, out_layout));
    auto launch = TRY(detail::plan_product(device, 1, m, n));
    return submit_product(device, launch, a, b, out, records, detail::BatchStrides{},
                          {"tarvex-matmul", "tarvex-matmul"});
}

Result<WebGpuBuffer<float>> matmul(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                   const omnar::Layout<2>& a_layout, const WebGpuBuffer<float>& b,
                                   const omnar::Layout<2>& b_layout) {
    return detail::into_new_output<2>(device, matmul_output_shape(a_layout.shape, b_layout.shape),
                                      [&](const WebGpuBuffer<float>& out, const omnar::Layout<2>& out_layout) {
                                          return matmul_into(device, a, a_layout, b, b_layout, out, out_layout);
                                      });
}

Result<void> batched_matmul_into(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                 const omnar::Layout<3>& a_layout, const WebGpuBuffer<float>& b,
                                 const omnar::Layout<3>& b_layout, const WebGpuBuffer<float>& out,
                                 const omnar::Layout<3>& out_layout) {
    auto shape = TRY(batched_matmul_output_shape(a_layout.shape, b_layout.shape));
    const auto [batches, m, n] = shape;
    const std::size_t k = a_layout.shape[2];
    const auto batch_fits = [&](std::size_t extent) { return extent == batches || extent == 1; };
    const bool shapes_agree = batch_fits(a_layout.shape[0]) && batch_fits(b_layout.shape[0]) &&
                              k == b_layout.shape[1] && out_layout.shape == shape;
    if (auto checked = detail::check_into_operands("batched matmul shape mismatch", shapes_agree, "matmul", a, a_layout,
                                                   b, b_layout, out, out_layout);
        !checked) {
        return checked;
    }
    if (batches == 0 || k == 0 || m == 0 || n == 0) return {};

    const std::int64_t a_batch_stride = a_layout.shape[0] == 1 ? 0 : a_layout.strides[0];
    const std::int64_t b_batch_stride = b_layout.shape[0] == 1 ? 0 : b_layout.strides[0];
    const std::int64_t out_batch_stride = out_layout.strides[0];
    auto launch = TRY(detail::plan_product(device, batches, m, n));
    detail::BatchStrides strides{0, wrapped(a_batch_stride), wrapped(b_batch_stride), wrapped(out_batch_stride)};
    TRY(uniform::narrow({{&strides.count, batches, "dimension"}}));
    // Origins move linearly with the batch, so the first batch's records (the ones bound) and the
    // last batch's bound every batch's.
    auto records = TRY(detail::operand_records(device, batch_slice(a_layout, 0, a_batch_stride),
                                           batch_slice(b_layout, 0, b_batch_stride),
                                           batch_slice(out_layout, 0, out_batch_stride)));
    for (const omnar::Layout<2>& last :
         {batch_slice(a_layout, batches - 1, a_batch_stride), batch_slice(b_layout, batches - 1, b_batch_stride),
          batch_slice(out_layout, batches - 1, out_batch_stride)}) {
        TRY(map_layout(last));
    }
    return submit_product(device, launch, a, b, out, records, strides,
                          {"tarvex-matmul-batched", "tarvex-batched-matmul"});
}

Result<WebGpuBuffer<float>> batched_matmul(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                           const omnar::Layout<3>& a_layout, const WebGpuBuffer<float>& b,
                                           const omnar::Layout<3>& b_layout) {
    return detail::into_new_output<3>(device, batched_matmul_output_shape(a_layout.shape, b_layout.shape),
                                      [&](const WebGpuBuffer<float>& out, const omnar::Layout<3>& out_layout) {
                                          return batched_matmul_into(device, a, a_layout, b, b_layout, out, out_layout);
                                      });
}

}  // namespace tarvex_webgpu::linalg
