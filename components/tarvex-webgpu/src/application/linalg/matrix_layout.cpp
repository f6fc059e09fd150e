// MatrixLayout records, the output-shape rules of the three products, and the launch pieces
// the product launchers share.
#include "application/linalg/matrix_kernels.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/planning.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::linalg {

namespace planning = tarvex_core::planning;

// Each value passes through narrow before it lands in the record, and TRY returns a rejected one
// as the error, so a caller gets either a record with all five fields set or no record at all.
Result<MatrixLayout> map_layout(const omnar::Layout<2>& layout) {
    MatrixLayout record;
    TRY(uniform::narrow({{&record.shape[0], layout.shape[0], "dimension"},
                         {&record.shape[1], layout.shape[1], "dimension"},
                         {&record.strides[0], layout.strides[0], "stride"},
                         {&record.strides[1], layout.strides[1], "stride"},
                         {&record.offset, layout.offset, "offset"}}));
    return record;
}

// An m x k matrix times a k x n one gives m x n: [2, 3] by [3, 4] gives [2, 4]. Zero dimensions
// are not refused here, so [2, 0] by [0, 4] also gives [2, 4].
Result<omnar::Shape<2>> matmul_output_shape(const omnar::Shape<2>& lhs,
                                            const omnar::Shape<2>& rhs) {
    if (lhs[1] != rhs[0]) {
        return tarvex_core::dispatch_error(base::cat("matmul dimension mismatch: lhs ",
                                                     detail::shape_text(lhs), ", rhs ",
                                                     detail::shape_text(rhs)));
    }
    return omnar::Shape<2>{lhs[0], rhs[1]};
}

Result<omnar::Shape<3>> batched_matmul_output_shape(const omnar::Shape<3>& lhs,
                                                    const omnar::Shape<3>& rhs) {
    // Batch counts agree when equal or when the smaller is 1, the case where one matrix serves the
    // whole batch. 1 and 5 pass, 2 and 4 do not; 0 and 1 fail as well, since their minimum is 0,
    // while 0 and 0 pass as equal.
    const bool batches_agree = lhs[0] == rhs[0] || std::min(lhs[0], rhs[0]) == 1;
    if (!batches_agree || lhs[2] != rhs[1]) {
        return tarvex_core::dispatch_error(base::cat("batched matmul shape mismatch: lhs ",
                                                     detail::shape_text(lhs), ", rhs ",
                                                     detail::shape_text(rhs)));
    }
    // After the check above, the larger count is either the shared one or the one paired with 1.
    return omnar::Shape<3>{std::max(lhs[0], rhs[0]), lhs[1], rhs[2]};
}

// Both dimensions multiply: [2, 3] with [4, 5] gives [8, 15]. Only the two products are checked
// here; their own product, the element count, is left to the layout built in new_output.
Result<omnar::Shape<2>> kron_output_shape(const omnar::Shape<2>& lhs, const omnar::Shape<2>& rhs) {
    omnar::Shape<2> out{};
    // The builtin stores the wrapped product even when it reports overflow, so out must not be
    // used on this path.
    if (__builtin_mul_overflow(lhs[0], rhs[0], &out[0])) {
        return tarvex_core::dispatch_error(
            base::cat("Kronecker row count overflows usize: ", lhs[0], " * ", rhs[0]));
    }
    if (__builtin_mul_overflow(lhs[1], rhs[1], &out[1])) {
        return tarvex_core::dispatch_error(
            base::cat("Kronecker column count overflows usize: ", lhs[1], " * ", rhs[1]));
    }
    return out;
}

namespace detail {

namespace {
// Empty tag type: it keeps this pipeline's key apart from that of the banded matrix product, which
// passes the same 16 as its parameter.
struct KroneckerKernel {};
}  // namespace

// Adding the remainder's 1 after the division avoids the wrap that n + d - 1 could cause near the
// top of the range. 33 over 16 gives 2 + 1 = 3, 32 gives 2, and 0 gives 0.
std::size_t ceil_div(std::size_t n, std::size_t d) { return n / d + (n % d != 0 ? 1 : 0); }

std::string shape_text(std::span<const std::size_t> shape) {
    return omnar::list_form(omnar::Dims(shape.begin(), shape.end()));
}

template <std::size_t D>
Result<DeviceArray<D>> new_output(const WebGpuDevice& device, const omnar::Shape<D>& shape) {
    // Strides and element count are settled before the allocation, so a shape that cannot be laid
    // out fails without taking a buffer.
    auto layout = TRY_MAP(omnar::Layout<D>::c_contiguous(shape), planning::map_layout_err);
    auto count = TRY_MAP(layout.size(), planning::map_layout_err);
    auto buffer = TRY(device.alloc_zeroed_with_hint<float>(count, PlacementHint::none()));
    return DeviceArray<D>{std::move(buffer), layout};
}
// The template body lives in this source file, so other files can link only against the ranks
// instantiated here; a new rank needs its own line.
template Result<DeviceArray<2>> new_output(const WebGpuDevice&, const omnar::Shape<2>&);
template Result<DeviceArray<3>> new_output(const WebGpuDevice&, const omnar::Shape<3>&);

template <std::size_t D>
Result<void> check_into_operands(std::string_view mismatch, bool shapes_agree,
                                 std::string_view subject, DeviceView<D> a, DeviceView<D> b,
                                 DeviceView<D> out) {
    if (!shapes_agree) {
        return tarvex_core::dispatch_error(base::cat(mismatch, ": lhs ", shape_text(a.layout.shape),
                                                     ", rhs ", shape_text(b.layout.shape), ", out ",
                                                     shape_text(out.layout.shape)));
    }
    // The kernels read the inputs while writing the output: one buffer in both roles would race.
    if (same_buffer(out.buffer, a.buffer) || same_buffer(out.buffer, b.buffer)) {
        return tarvex_core::dispatch_error("output buffer must not alias either input buffer");
    }
    // Stops at the first layout that fails, in the order A, B, output.
    for (const auto& operand : {a, b, out}) TRY(operand.validate());
    // A zero stride along the output would send several results to one element, written by
    // competing invocations. The inputs are only read, so they are not held to this rule.
    if (out.layout.has_zero_stride_aliasing()) {
        return tarvex_core::dispatch_error(
            base::cat(subject, " output layout must not contain zero-stride aliasing"));
    }
    return {};
}
template Result<void> check_into_operands(std::string_view, bool, std::string_view, DeviceView<2>,
                                          DeviceView<2>, DeviceView<2>);
template Result<void> check_into_operands(std::string_view, bool, std::string_view, DeviceView<3>,
                                          DeviceView<3>, DeviceView<3>);

// The kernel text fixes kKronRows rows per invocation. A launch must pass the same number to
// submit_operand_pass, or its grid will not match what each workgroup covers.
Result<gpu::ComputePipeline> kron_pipeline(const WebGpuDevice& device) {
    return pipeline::cached_pipeline(
        device, pipeline::key_of<KroneckerKernel>(kTile), "tarvex-kron", [] {
            return pipeline::fill_template(kronecker_product_wgsl,
                                           {{"matrix_layout", matrix_layout_wgsl},
                                            {"element", "f32"},
                                            {"rows", std::to_string(kKronRows)}});
        });
}

Result<OperandRecords> operand_records(const WebGpuDevice& device, const omnar::Layout<2>& a,
                                       const omnar::Layout<2>& b, const omnar::Layout<2>& out) {
    std::array<MatrixLayout, 3> records;
    const omnar::Layout<2>* layouts[] = {&a, &b, &out};
    // All three layouts are converted before the first uniform is requested, so a layout that does
    // not fit fails without touching the pool.
    for (std::size_t i = 0; i < 3; ++i) {
        auto record = TRY(map_layout(*layouts[i]));
        records[i] = record;
    }
    auto a_record = TRY(pool::uniform_record(device, records[0]));
    auto b_record = TRY(pool::uniform_record(device, records[1]));
    auto out_record = TRY(pool::uniform_record(device, records[2]));
    return OperandRecords{std::move(a_record), std::move(b_record), std::move(out_record)};
}

// The entries hold plain buffer handles and own nothing: the operands and the records must outlive
// their use.
std::array<WGPUBindGroupEntry, 6> operand_bindings(const WebGpuBuffer<float>& a,
                                                   const WebGpuBuffer<float>& b,
                                                   const WebGpuBuffer<float>& out,
                                                   const OperandRecords& records) {
    return {pipeline::whole(0, a.buffer),           pipeline::whole(1, b.buffer),
            pipeline::whole(2, out.buffer),         pipeline::whole(3, records.a.buffer()),
            pipeline::whole(4, records.b.buffer()), pipeline::whole(5, records.out.buffer())};
}

Result<void> submit_operand_pass(const WebGpuDevice& device,
                                 Result<gpu::ComputePipeline> (*kernel_of)(const WebGpuDevice&),
                                 std::string_view label, std::uint32_t rows_per_invocation,
                                 DeviceView<2> a, DeviceView<2> b, DeviceView<2> out) {
    // This local keeps the three uniforms held until the function returns, which is after the
    // submission below.
    auto records = TRY(operand_records(device, a.layout, b.layout, out.layout));
    const auto [rows, cols] = out.layout.shape;
    // Widened to size_t before multiplying, so the product is not formed in 32 bits. With 16 rows
    // per invocation a workgroup covers 256 rows by 16 columns, so a 1000 x 100 output needs
    // ceil(100 / 16) = 7 groups across and ceil(1000 / 256) = 4 down.
    const std::size_t tile_rows = std::size_t{kTile} * rows_per_invocation;
    const pipeline::Grid grid =
        pipeline::walking_grid(device, ceil_div(cols, kTile), ceil_div(rows, tile_rows));
    auto kernel = TRY(kernel_of(device));
    const auto entries = operand_bindings(a.buffer, b.buffer, out.buffer, records);
    return pipeline::submit_compute_pass(device, kernel, label, entries, grid);
}

}  // namespace detail

}  // namespace tarvex_webgpu::linalg
