// The kernels and passes of a full reduction, for callers that feed its first pass from their
// own source or end its final pass in their own way (the L2 norm maps its elements to squares
// and ends in a square root). prepared.cpp builds the ordinary full reduction from these.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/reduction/prepared.hpp"

namespace tarvex_webgpu::reduction {

// The operation's WGSL: its identity and combine snippets.
struct CombineText {
    std::string_view identity;
    std::string_view combine;
};

// How the final pass ends: WGSL declared beside the kernel, the function applied to the total
// before invocation 0 writes it ("" writes the total), and statements every invocation runs
// after it (the total is then in output[0]).
struct FinalEnding {
    std::string_view declarations;
    std::string_view finish;
    std::string_view epilogue;
};

// The text of reduction_source.wgsl: the pass reads a whole buffer bound at 0.
std::string_view whole_buffer_source();

// The block pass over `source` (it declares binding 0, `source_length` and `element_or_identity`;
// placeholders {{element}} and {{identity}} are filled), and the final pass with its ending.
std::string pass_kernel_text(std::uint32_t width, const CombineText& op, std::string_view source);
std::string final_kernel_text(std::uint32_t width, const CombineText& op,
                              const FinalEnding& ending);

// The cached block pass of Op over a whole buffer, as the full reduction uses it.
template <ops::ReductionOp Op>
Result<gpu::ComputePipeline> whole_buffer_pass_pipeline(const WebGpuDevice& device,
                                                        std::uint32_t width);

// The grid of a block pass over `blocks` blocks: several blocks to a workgroup.
Result<pipeline::Grid> block_pass_grid(const WebGpuDevice& device, std::uint32_t blocks,
                                       std::uint32_t width);

// Appends to `prepared` the passes over the first `len` elements of `source` (len >= 1): block
// passes while more than width^2 values remain, then the final pass, which binds
// `final_bindings` beside its input and output; a one-element source still gets its final pass.
Result<void> prepare_passes(const WebGpuDevice& device, const gpu::ComputePipeline& pass_kernel,
                            const gpu::ComputePipeline& final_kernel, const gpu::Buffer& source,
                            std::size_t len, std::uint32_t width,
                            std::span<const WGPUBindGroupEntry> final_bindings,
                            PreparedReduction<float>& prepared);

}  // namespace tarvex_webgpu::reduction
