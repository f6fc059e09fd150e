// The Kronecker product: checks, then one pass of one invocation per output element.
#include "application/linalg/matrix_kernels.hpp"
#include "omnar/text.hpp"

namespace tarvex_webgpu::linalg {

using detail::shape_text;

Result<void> kron_into(const WebGpuDevice& device, const WebGpuBuffer<float>& a, const omnar::Layout<2>& a_layout,
                       const WebGpuBuffer<float>& b, const omnar::Layout<2>& b_layout, const WebGpuBuffer<float>& out,
                       const omnar::Layout<2>& out_layout) {
    auto shape = kron_output_shape(a_layout.shape, b_layout.shape);
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (out_layout.shape != *shape) {
        return tarvex_core::dispatch_error(omnar::cat("Kronecker output shape mismatch: lhs ", shape_text(a_layout.shape),
                                                      ", rhs ", shape_text(b_layout.shape), ", out ",
                                                      shape_text(out_layout.shape)));
    }
    if (auto distinct = detail::require_distinct_output(a, b, out); !distinct) return distinct;
    if (auto valid = detail::validate_operand(a_layout, a.len); !valid) return valid;
    if (auto valid = detail::validate_operand(b_layout, b.len); !valid) return valid;
    if (auto valid = detail::validate_operand(out_layout, out.len); !valid) return valid;
    if (out_layout.has_zero_stride_aliasing()) {
        return tarvex_core::dispatch_error("Kronecker output layout must not contain zero-stride aliasing");
    }
    const auto [rows, cols] = *shape;
    if (rows == 0 || cols == 0) return {};

    auto records = detail::operand_records(device, a_layout, b_layout, out_layout);
    if (!records) return std::unexpected(std::move(records.error()));
    auto grid = detail::tile_grid(device, rows, cols);
    if (!grid) return std::unexpected(std::move(grid.error()));
    auto kernel = detail::kron_pipeline(device);
    if (!kernel) return std::unexpected(std::move(kernel.error()));
    const auto entries = detail::operand_bindings(a, b, out, *records);
    return launch::submit_single_pass(device, *kernel, "tarvex-kron", entries, "tarvex-kron", "tarvex-kron", *grid);
}

Result<WebGpuBuffer<float>> kron(const WebGpuDevice& device, const WebGpuBuffer<float>& a,
                                 const omnar::Layout<2>& a_layout, const WebGpuBuffer<float>& b,
                                 const omnar::Layout<2>& b_layout) {
    auto shape = kron_output_shape(a_layout.shape, b_layout.shape);
    if (!shape) return std::unexpected(std::move(shape.error()));
    auto out = detail::new_output<2>(device, *shape);
    if (!out) return std::unexpected(std::move(out.error()));
    if (auto done = kron_into(device, a, a_layout, b, b_layout, out->buffer, out->layout); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return std::move(out->buffer);
}

}  // namespace tarvex_webgpu::linalg
