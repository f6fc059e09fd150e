// The plain and the batched matrix product: checks, then one submission of the tiled kernel
// (the batched product: one pass per batch in one command buffer).
#include <vector>

#include "application/linalg/matrix_kernels.hpp"
#include "omnar/text.hpp"

namespace tarvex_webgpu::linalg {

Result<void> matmul_into(const WebGpuDevice& device, const WebGpuBuffer<float>& a, const omnar::Layout<2>& a_layout,
                         const WebGpuBuffer<float>& b, const omnar::Layout<2>& b_layout,
                         const WebGpuBuffer<float>& out, const omnar::Layout<2>& out_layout) {
    auto shape = matmul_output_shape(a_layout.shape, b_layout.shape);
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (auto checked = detail::check_into_operands("matmul dimension mismatch", out_layout.shape == *shape, "matmul", a,
                                                   a_layout, b, b_layout, out, out_layout);
        !checked) {
        return checked;
    }
    const auto [m, n] = *shape;
    if (m == 0 || n == 0 || a_layout.shape[1] == 0) return {};

    return detail::submit_operand_pass(device, &detail::product_pipeline, "tarvex-matmul", a, a_layout, b, b_layout, out, out_layout);
}

Result<WebGpuBuffer<float>> matmul(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                   const omnar::Layout<2>& a_layout, const WebGpuBuffer<float>& b,
                                   const omnar::Layout<2>& b_layout) {
    return detail::into_new_output<2>(device, matmul_output_shape(a_layout.shape, b_layout.shape),
                                      [&](const WebGpuBuffer<float>& out, const omnar::Layout<2>& out_layout) {
                                          return matmul_into(device, a, a_layout, b, b_layout, out, out_layout);
                                      });
}

namespace {

// Batch i of a rank-3 operand as a matrix: axes 1 and 2, starting `batch_stride` elements on
// per batch (0 for a stack of one, which then serves every batch).
omnar::Layout<2> batch_slice(const omnar::Layout<3>& layout, std::size_t i, std::int64_t batch_stride) {
    const std::int64_t offset = static_cast<std::int64_t>(layout.offset) + static_cast<std::int64_t>(i) * batch_stride;
    return {{layout.shape[1], layout.shape[2]}, {layout.strides[1], layout.strides[2]}, static_cast<std::size_t>(offset)};
}

struct BatchLaunch {
    detail::OperandRecords records;
    gpu::BindGroup group;
};

}  // namespace

Result<void> batched_matmul_into(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                 const omnar::Layout<3>& a_layout, const WebGpuBuffer<float>& b,
                                 const omnar::Layout<3>& b_layout, const WebGpuBuffer<float>& out,
                                 const omnar::Layout<3>& out_layout) {
    auto shape = batched_matmul_output_shape(a_layout.shape, b_layout.shape);
    if (!shape) return std::unexpected(std::move(shape.error()));
    const auto [batches, m, n] = *shape;
    const std::size_t k = a_layout.shape[2];
    const auto batch_fits = [&](std::size_t extent) { return extent == batches || extent == 1; };
    const bool shapes_agree = batch_fits(a_layout.shape[0]) && batch_fits(b_layout.shape[0]) &&
                              k == b_layout.shape[1] && out_layout.shape == *shape;
    if (auto checked = detail::check_into_operands("batched matmul shape mismatch", shapes_agree, "matmul", a, a_layout,
                                                   b, b_layout, out, out_layout);
        !checked) {
        return checked;
    }
    if (batches == 0 || k == 0 || m == 0 || n == 0) return {};

    const std::int64_t a_batch_stride = a_layout.shape[0] == 1 ? 0 : a_layout.strides[0];
    const std::int64_t b_batch_stride = b_layout.shape[0] == 1 ? 0 : b_layout.strides[0];
    auto kernel = detail::product_pipeline(device);
    if (!kernel) return std::unexpected(std::move(kernel.error()));
    auto grid = detail::tile_grid(device, m, n);
    if (!grid) return std::unexpected(std::move(grid.error()));

    // Everything of every batch is made first; a failure at any batch returns before a command
    // is recorded, so no batch of a failed call runs.
    std::vector<BatchLaunch> launches;
    launches.reserve(batches);
    for (std::size_t i = 0; i < batches; ++i) {
        const omnar::Layout<2> a_slice = batch_slice(a_layout, i, a_batch_stride);
        const omnar::Layout<2> b_slice = batch_slice(b_layout, i, b_batch_stride);
        const omnar::Layout<2> out_slice = batch_slice(out_layout, i, out_layout.strides[0]);
        if (auto valid = detail::validate_operand(a_slice, a.len); !valid) return valid;
        if (auto valid = detail::validate_operand(b_slice, b.len); !valid) return valid;
        if (auto valid = detail::validate_operand(out_slice, out.len); !valid) return valid;
        auto records = detail::operand_records(device, a_slice, b_slice, out_slice);
        if (!records) return std::unexpected(std::move(records.error()));
        const auto entries = detail::operand_bindings(a, b, out, *records);
        auto group = pipeline::create_bind_group(device, *kernel, "tarvex-matmul-batched", entries);
        if (!group) return std::unexpected(std::move(group.error()));
        launches.push_back({std::move(*records), std::move(*group)});
    }

    ErrorScope recording(device.device(), device.events());
    gpu::CommandEncoder encoder = pipeline::command_encoder(device, "tarvex-batched-matmul");
    for (const BatchLaunch& batch : launches) {
        pipeline::encode_compute_pass(encoder.get(), kernel->get(), batch.group.get(), *grid, "tarvex-matmul-batched");
    }
    return finish_and_submit(device, recording, encoder, "tarvex-batched-matmul", &TarvexError::dispatch);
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
