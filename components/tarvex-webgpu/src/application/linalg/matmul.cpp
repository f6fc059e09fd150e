// The plain and the batched matrix product: checks, then one pass of the kernel the launch plan
// picks; the batched product covers every batch in that one pass, each operand's origin moved
// by its batch stride, and the plain product is a single batch of it.
#include <algorithm>
#include <cstdint>

#include "application/linalg/matrix_kernels.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"

namespace tarvex_webgpu::linalg {

namespace {

std::uint32_t wrapped(std::int64_t stride) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(stride));
}

// The bind group and pass carry `launch`, the encoder `encoder`.
struct PassLabels {
    std::string_view launch;
    std::string_view encoder;
};

// The launch's kernel with the first batch's operand `records` and the record of `batches`: the
// bind group and one pass, submitted.
Result<void> submit_product(const WebGpuDevice& device, const detail::ProductLaunch& launch,
                            const WebGpuBuffer<float>& a, const WebGpuBuffer<float>& b,
                            const WebGpuBuffer<float>& out, const detail::OperandRecords& records,
                            const detail::BatchStrides& batches, const PassLabels& labels) {
    auto kernel = TRY(detail::product_pipeline(device, launch.kernel));
    auto batch_record = TRY(pool::uniform_record(device, batches));
    const auto operands = detail::operand_bindings(a, b, out, records);
    std::array<WGPUBindGroupEntry, 7> entries{};
    std::copy(operands.begin(), operands.end(), entries.begin());
    entries[6] = pipeline::whole(6, batch_record.buffer());
    auto pass = TRY(pipeline::prepare_launch(device, std::move(kernel), labels.launch, entries,
                                             launch.grid, std::move(batch_record)));
    return pass.submit(device, labels.encoder);
}

// Batch i of a rank-3 operand as a matrix: axes 1 and 2, starting `batch_stride` elements on
// per batch (0 for a stack of one, which then serves every batch).
omnar::Layout<2> batch_slice(const omnar::Layout<3>& layout, std::size_t i,
                             std::int64_t batch_stride) {
    const std::int64_t offset =
        static_cast<std::int64_t>(layout.offset) + static_cast<std::int64_t>(i) * batch_stride;
    return {{layout.shape[1], layout.shape[2]},
            {layout.strides[1], layout.strides[2]},
            static_cast<std::size_t>(offset)};
}

}  // namespace

Result<void> matmul_into(const WebGpuDevice& device, DeviceView<2> a, DeviceView<2> b,
                         DeviceView<2> out) {
    auto shape = TRY(matmul_output_shape(a.layout.shape, b.layout.shape));
    TRY(detail::check_into_operands("matmul dimension mismatch", out.layout.shape == shape,
                                    "matmul", a, b, out));
    const auto [m, n] = shape;
    if (m == 0 || n == 0 || a.layout.shape[1] == 0) return {};

    auto records = TRY(detail::operand_records(device, a.layout, b.layout, out.layout));
    auto launch = TRY(detail::plan_product(device, 1, m, n));
    return submit_product(device, launch, a.buffer, b.buffer, out.buffer, records,
                          detail::BatchStrides{}, {"tarvex-matmul", "tarvex-matmul"});
}

Result<WebGpuBuffer<float>> matmul(const WebGpuDevice& device, DeviceView<2> a, DeviceView<2> b) {
    return detail::into_new_output<2>(
        device, matmul_output_shape(a.layout.shape, b.layout.shape),
        [&](DeviceView<2> out) { return matmul_into(device, a, b, out); });
}

Result<void> batched_matmul_into(const WebGpuDevice& device, DeviceView<3> a, DeviceView<3> b,
                                 DeviceView<3> out) {
    auto shape = TRY(batched_matmul_output_shape(a.layout.shape, b.layout.shape));
    const auto [batches, m, n] = shape;
    const std::size_t k = a.layout.shape[2];
    const auto batch_fits = [&](std::size_t extent) { return extent == batches || extent == 1; };
    const bool shapes_agree = batch_fits(a.layout.shape[0]) && batch_fits(b.layout.shape[0]) &&
                              k == b.layout.shape[1] && out.layout.shape == shape;
    TRY(detail::check_into_operands("batched matmul shape mismatch", shapes_agree, "matmul", a, b,
                                    out));
    if (batches == 0 || k == 0 || m == 0 || n == 0) return {};

    const std::int64_t a_batch_stride = a.layout.shape[0] == 1 ? 0 : a.layout.strides[0];
    const std::int64_t b_batch_stride = b.layout.shape[0] == 1 ? 0 : b.layout.strides[0];
    const std::int64_t out_batch_stride = out.layout.strides[0];
    auto launch = TRY(detail::plan_product(device, batches, m, n));
    detail::BatchStrides strides{0, wrapped(a_batch_stride), wrapped(b_batch_stride),
                                 wrapped(out_batch_stride)};
    TRY(uniform::narrow({{&strides.count, batches, "dimension"}}));
    // Origins move linearly with the batch, so the first batch's records (the ones bound) and the
    // last batch's bound every batch's.
    auto records = TRY(detail::operand_records(device, batch_slice(a.layout, 0, a_batch_stride),
                                               batch_slice(b.layout, 0, b_batch_stride),
                                               batch_slice(out.layout, 0, out_batch_stride)));
    for (const omnar::Layout<2>& last : {batch_slice(a.layout, batches - 1, a_batch_stride),
                                         batch_slice(b.layout, batches - 1, b_batch_stride),
                                         batch_slice(out.layout, batches - 1, out_batch_stride)}) {
        TRY(map_layout(last));
    }
    return submit_product(device, launch, a.buffer, b.buffer, out.buffer, records, strides,
                          {"tarvex-matmul-batched", "tarvex-batched-matmul"});
}

Result<WebGpuBuffer<float>> batched_matmul(const WebGpuDevice& device, DeviceView<3> a,
                                           DeviceView<3> b) {
    return detail::into_new_output<3>(
        device, batched_matmul_output_shape(a.layout.shape, b.layout.shape),
        [&](DeviceView<3> out) { return batched_matmul_into(device, a, b, out); });
}

}  // namespace tarvex_webgpu::linalg
