// What the matrix-product and Kronecker launchers share: their cached pipelines and launch
// plans, the three MatrixLayout records of one launch with their bindings, the 16 x 16 tile
// grid, and the checks and texts every operand goes through.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "base/expected.hpp"
#include "omnar/layout.hpp"
#include "tarvex_webgpu/application/linalg/matmul.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu/infrastructure/submit.hpp"

namespace tarvex_webgpu::linalg::detail {

inline constexpr std::uint32_t kTile = 16;
// Output rows per invocation of the Kronecker kernel.
inline constexpr std::uint32_t kKronRows = 16;

// ceil(n / d), d > 0.
std::size_t ceil_div(std::size_t n, std::size_t d);

// "[2, 3]".
std::string shape_text(std::span<const std::size_t> shape);

// A zero-filled C-contiguous output of `shape`; an element count or stride beyond 64 bits is
// Dispatch "layout rejected: <array error>".
template <std::size_t D>
Result<DeviceArray<D>> new_output(const WebGpuDevice& device, const omnar::Shape<D>& shape);

// `into(view of out)` over a new output of `shape`; the output goes with a failure.
template <std::size_t D, class Into>
Result<WebGpuBuffer<float>> into_new_output(const WebGpuDevice& device,
                                            Result<omnar::Shape<D>> shape, Into&& into) {
    auto out = TRY(new_output<D>(device, TRY(std::move(shape))));
    TRY(into(out.view()));
    return std::move(out.buffer);
}

// The checks of an "into" product once its output shape is known, in this order: Dispatch
// "<mismatch>: lhs [..], rhs [..], out [..]" unless `shapes_agree`; "output buffer must not
// alias either input buffer"; each layout against its buffer ("layout rejected: ..."); "<subject>
// output layout must not contain zero-stride aliasing".
template <std::size_t D>
Result<void> check_into_operands(std::string_view mismatch, bool shapes_agree,
                                 std::string_view subject, DeviceView<D> a, DeviceView<D> b,
                                 DeviceView<D> out);

// The two "tarvex-matmul" kernels: register-blocked bands of 16 rows, or one invocation per
// output. Each output's sum runs in ascending k in both, so the choice changes no value.
enum class ProductKernel { banded, per_output };

// The kernel and grid of a product of `batches` m x n outputs (m, n > 0): the bands unless they
// would stay mostly idle (their grid walks whatever exceeds the device's limit); Dispatch when
// the per-output grid cannot be formed (past the 32-bit invocation index).
struct ProductLaunch {
    ProductKernel kernel;
    pipeline::Grid grid;
};
Result<ProductLaunch> plan_product(const WebGpuDevice& device, std::size_t batches, std::size_t m,
                                   std::size_t n);

// The kernels' seventh record: the batch count and each operand's batch stride modulo 2^32. The
// kernels form origins in wrapping 32-bit arithmetic, which gives every batch's true offset
// since each lies in u32 range (checked on the host).
struct BatchStrides {
    std::uint32_t count = 1;
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::uint32_t out = 0;
};
static_assert(sizeof(BatchStrides) == 16);
inline constexpr uniform::WgslStruct kBatchStridesWgsl{
    "BatchStrides", sizeof(BatchStrides),
    std::array{uniform::WgslField{"count", "u32", offsetof(BatchStrides, count)},
               uniform::WgslField{"a", "u32", offsetof(BatchStrides, a)},
               uniform::WgslField{"b", "u32", offsetof(BatchStrides, b)},
               uniform::WgslField{"c", "u32", offsetof(BatchStrides, out)}}};

// The pipeline of `kernel`, labelled "tarvex-matmul", shared by the plain and the batched
// product: bindings 0-2 A, B, output; 3-5 their MatrixLayouts (of the first batch); 6 the batch
// count and strides (`BatchStrides`). And the "tarvex-kron" pipeline.
Result<gpu::ComputePipeline> product_pipeline(const WebGpuDevice& device, ProductKernel kernel);
Result<gpu::ComputePipeline> kron_pipeline(const WebGpuDevice& device);

// The records of one launch, in pooled 32-byte uniforms written in the order A, B, output; held
// until after the submission that reads them.
struct OperandRecords {
    pool::UniformGuard a;
    pool::UniformGuard b;
    pool::UniformGuard out;
};

// map_layout of the three layouts (in that order), then their uniforms.
Result<OperandRecords> operand_records(const WebGpuDevice& device, const omnar::Layout<2>& a,
                                       const omnar::Layout<2>& b, const omnar::Layout<2>& out);

// Bindings 0-2 the buffers A, B, output; 3-5 their records. All bound whole.
std::array<WGPUBindGroupEntry, 6> operand_bindings(const WebGpuBuffer<float>& a,
                                                   const WebGpuBuffer<float>& b,
                                                   const WebGpuBuffer<float>& out,
                                                   const OperandRecords& records);

// The launch of a kernel on 16 x 16 workgroups whose invocations each cover `rows_per_invocation`
// rows of one output column (the Kronecker product), once its checks passed: the operands'
// records, the grid over the rows x cols output (`walking_grid`: the kernel walks what lies past
// the device's limit), the kernel from `kernel_of`, and one pass whose bind group, encoder and
// pass all carry `label`, submitted.
Result<void> submit_operand_pass(const WebGpuDevice& device,
                                 Result<gpu::ComputePipeline> (*kernel_of)(const WebGpuDevice&),
                                 std::string_view label, std::uint32_t rows_per_invocation,
                                 DeviceView<2> a, DeviceView<2> b, DeviceView<2> out);

}  // namespace tarvex_webgpu::linalg::detail
