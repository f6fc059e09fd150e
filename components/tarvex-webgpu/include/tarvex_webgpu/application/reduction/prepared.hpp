// Full reductions: the sum, minimum or maximum of a whole float32 device buffer, as one value.
//
// A reduction is prepared once into a `PreparedReduction` (pipelines, intermediate buffers and
// bind groups) and then recorded into a command encoder: ordinary passes fold blocks of `width`
// consecutive elements into one partial each until at most width^2 partials remain, and one
// final single-workgroup pass folds those into the result. All passes go into one encoder, so
// one submission runs the chain with no host synchronisation in between. The order of
// combination (a tree within each block, blocks in order, lane-strided folds in the final pass)
// is fixed, and with it the rounding of a float32 sum.
//
// Nothing here waits for the GPU; the result is visible to the host through a download.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tarvex_core/ops.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"

namespace tarvex_webgpu::reduction {

namespace ops = tarvex_core::ops;

// A reduction ready to be recorded any number of times; each recording reads the input's
// current contents. Pass k folds each block of `width` elements into one output of buffer k (the
// final pass: everything into one); its grid covers the blocks, several to a workgroup,
// spread over a second dimension beyond the device's per-dimension limit. Invariants: `buffers` is
// never empty and its last buffer holds exactly one element, the result; for n >= 2 buffer k is the
// output of pass k; for n <= 1 there is no pass, and for n = 1 `copy_source` (the input) is copied
// into the result. (A chain built from application/reduction/chain.hpp, as the L2 norm's, gives a
// one-element input its final pass too.)
template <DeviceElement T>
struct PreparedReduction {
    std::vector<pipeline::Launch> passes;
    std::vector<WebGpuBuffer<T>> buffers;
    std::optional<gpu::Buffer> copy_source;

    // Records the chain into `encoder` (owned by the caller); submits nothing.
    void encode(WGPUCommandEncoder encoder) const;

    // Records the chain into a new encoder ("tarvex-prepared-reduction") and submits it; an
    // empty input still submits its empty command buffer. Does not wait.
    Result<void> dispatch(const WebGpuDevice& device) const;

    // The one-element result buffer.
    const WebGpuBuffer<T>& result() const;
};

// Builds the reduction of `input` by Op (SumOp, MinOp, MaxOp) with blocks of `width`, a power of
// two of at least 2: Dispatch "reduction block width <w> must be a power of two" (or "... must be
// at least 2" for width 1) before anything is built. Records and submits nothing.
template <ops::ReductionOp Op>
Result<PreparedReduction<float>> prepare_reduction_with_width(const WebGpuDevice& device,
                                                              const WebGpuBuffer<float>& input,
                                                              std::uint32_t width);

// Prepares, dispatches and returns the one-element result buffer (Op's empty result, 0.0 or
// +-3.4028235e38, for an empty input). Returns before the GPU has run.
template <ops::ReductionOp Op>
Result<WebGpuBuffer<float>> reduction_with_width(const WebGpuDevice& device,
                                                 const WebGpuBuffer<float>& input,
                                                 std::uint32_t width);

}  // namespace tarvex_webgpu::reduction
