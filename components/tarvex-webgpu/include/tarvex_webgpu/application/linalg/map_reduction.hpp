// Map-reductions: one or two strided float32 device arrays reduced to one number on the GPU:
// the dot product, the trace, and the L1, L2 and maximum norms of a vector or (entrywise) of a
// matrix; the L2 norm of a matrix is its Frobenius norm.
//
// A first pass reads element i of A and of B through their layouts (B broadcast to A's shape),
// maps the pair to one value and folds each block of 256 into one partial result; when there
// is more than one block, the full reduction (reduction/prepared.hpp) folds the partials down to
// one value. The L2 norm reads x once, squares in its block pass and takes the square root in its
// final pass, which rescales where the plain sum of squares overflowed or underflowed.
// Everything is recorded into one
// command encoder and submitted once; the result is a one-element device buffer, and nothing
// here waits for the GPU. All checks and allocations happen while preparing, so a failing call
// submits nothing. Operands are read in place (the trace reads the diagonal through one
// combined stride): no input is copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "omnar/layout.hpp"
#include "tarvex_core/ops.hpp"
#include "tarvex_webgpu/application/device_view.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/reduction/prepared.hpp"
#include "tarvex_webgpu/application/strided/strided.hpp"
#include "tarvex_webgpu/application/wgsl_ops.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"

namespace tarvex_webgpu::map_reduction {

// The operations: the map over `lhs` (element of A) and `rhs` (element of B), the identity and
// the combine of two partials, and the full reduction that folds the partials.
// The three summing operations differ only in their map.
struct SummingMap {
    static constexpr std::string_view identity = "0.0";
    static constexpr std::string_view combine = "lhs + rhs";
    static constexpr float host_identity = 0.0F;
    using SecondStage = tarvex_core::ops::SumOp;
};
struct DotOp : SummingMap {
    static constexpr std::string_view map = "lhs * rhs";
};
struct TraceOp : SummingMap {
    static constexpr std::string_view map = "lhs";
};
struct NormL1Op : SummingMap {
    static constexpr std::string_view map = "abs(lhs)";
};
// |x| is never below 0, so 0 is the identity and the norm of an empty input; a NaN anywhere wins.
struct NormMaxOp {
    static constexpr std::string_view map = "abs(lhs)";
    static constexpr std::string_view identity = "0.0";
    static constexpr std::string_view combine = kWgslNanPropagatingMax;
    static constexpr float host_identity = 0.0F;
    using SecondStage = tarvex_core::ops::MaxOp;
};

template <class Op>
concept MapReductionOp = requires {
    { Op::map } -> std::convertible_to<std::string_view>;
    { Op::host_identity } -> std::convertible_to<float>;
    requires tarvex_core::ops::ReductionOp<typename Op::SecondStage>;
};

inline constexpr std::uint32_t kBlockWidth = 256;

// A map-reduction prepared but not yet submitted. An empty input has no record, no map pass and
// no second stage: its partial-results buffer is the one-element identity. The second stage
// exists exactly when the map pass has two or more workgroups.
struct PreparedMapReduction {
    std::optional<pool::UniformGuard> uniform;  // returned to its pool when this is dropped
    std::optional<pipeline::Launch> map_pass;   // its blocks, one partial each
    std::optional<reduction::PreparedReduction<float>> second_stage;
    WebGpuBuffer<float> partials;  // one element per workgroup

    // Records the map pass ("tarvex-prepared-map-reduction") and the second stage's commands.
    void encode(WGPUCommandEncoder encoder) const;
    // `encode` into a new encoder labelled `label`, finished and submitted once (an empty input
    // submits an empty command buffer). Does not wait.
    Result<void> dispatch(const WebGpuDevice& device, std::string_view label) const;
    // The one-element buffer that holds the result once the submitted work has run.
    const WebGpuBuffer<float>& result() const;
    WebGpuBuffer<float> into_output() &&;
};

// Prepares Op over A and B of rank D (1 or 2): B is broadcast to A's shape and both layouts are
// checked against their buffers ("layout rejected: ..."), the record's fields narrowed ("...
// exceeds u32 range", "... exceeds i32 range").
template <MapReductionOp Op, std::size_t D>
Result<PreparedMapReduction> prepare_map_reduction(const WebGpuDevice& device, DeviceView<D> a,
                                                   DeviceView<D> b);

// Prepared, dispatched ("tarvex-map-reduction") and returned; the norms pass X as both A and B.
template <MapReductionOp Op, std::size_t D>
Result<WebGpuBuffer<float>> map_reduction(const WebGpuDevice& device, DeviceView<D> a,
                                          DeviceView<D> b);

// sum of a_i b_i; Dispatch "dot product shape mismatch: lhs [..], rhs [..]".
Result<WebGpuBuffer<float>> dot(const WebGpuDevice& device, DeviceView<1> a, DeviceView<1> b);

// The sum of the diagonal (0.0, with no GPU work, for 0 x 0); Dispatch "trace requires a square
// matrix, got shape [..]".
Result<WebGpuBuffer<float>> trace(const WebGpuDevice& device, DeviceView<2> a);

// The Meta record of a map pass over the `len` elements of A's shape, B already broadcast to it:
// "... exceeds u32 range" / "... exceeds i32 range" where a field does not fit.
template <std::size_t D>
Result<strided::Meta> map_meta(const omnar::Layout<D>& a, const omnar::Layout<D>& b,
                               std::size_t len);

// The L2 norm prepared: the block pass over the squares of x ("tarvex-norm-l2-squares"), then
// the full reduction's chain over its partials, whose final pass ("tarvex-norm-l2-final") writes
// the square root. That pass keeps the plain sum's bits where the sum is finite and at least
// 2^-100; otherwise (an overflow, or squares below float32's normal range that may matter) its
// one workgroup recomputes the norm from x scaled by the power of two of its largest magnitude,
// subnormal elements included (read from their bits), within a few ulp. NaN stays NaN, an
// infinite element gives +inf. Empty x has no passes and a one-element 0.0 as its chain's result.
struct PreparedL2Norm {
    std::optional<pipeline::Launch> squares;       // absent for empty x
    std::optional<WebGpuBuffer<float>> partials;   // one sum of squares per block
    reduction::PreparedReduction<float> chain;     // its result is the norm

    // Records both into one encoder ("tarvex-prepared-l2-norm") and submits it. Does not wait.
    Result<void> dispatch(const WebGpuDevice& device) const;
};

// Prepares the L2 norm of x, checking x's layout against its buffer as the map-reductions do.
template <std::size_t D>
Result<PreparedL2Norm> prepare_norm_l2(const WebGpuDevice& device, DeviceView<D> x);

// sqrt(sum of x_i^2) of a vector or a matrix (0.0 when empty), prepared and dispatched.
template <std::size_t D>
Result<WebGpuBuffer<float>> norm_l2(const WebGpuDevice& device, DeviceView<D> x);

}  // namespace tarvex_webgpu::map_reduction
