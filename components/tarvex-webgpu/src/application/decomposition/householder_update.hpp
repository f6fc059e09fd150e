// The trailing update of the blocked QR: a block's Householder reflectors applied to every
// column right of the block, by the kernel "tarvex-hh" (qr_householder_update.wgsl).
//
// `HouseholderUpdate` owns what one QR call reuses for all its blocks: the vector buffer (the
// block's reflector vectors one after another), the reflector buffer (one `HhReflectorMeta`
// each), the pooled uniform holding `HhMeta` and the one bind group over them and the working
// matrix. The pipeline, the uniform and the bind group come with the first block that has
// trailing columns, so a QR without any builds no kernel. Every block rewrites the three through the queue, so each dispatch sees the values
// written before its submission and no block waits for the previous one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "application/decomposition/trailing_pass.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"

namespace tarvex_webgpu::decomposition::detail {

// One reflector for the kernel (`ReflectorMeta` in WGSL), 8 bytes: where its vector starts in
// the vector buffer, and its scale factor.
struct HhReflectorMeta {
    std::uint32_t vector_offset = 0;
    float beta = 0.0F;
};
static_assert(sizeof(HhReflectorMeta) == 8);
inline constexpr uniform::WgslStruct kReflectorMetaWgsl{
    "ReflectorMeta", sizeof(HhReflectorMeta),
    std::array{uniform::WgslField{"vector_offset", "u32", offsetof(HhReflectorMeta, vector_offset)},
               uniform::WgslField{"beta", "f32", offsetof(HhReflectorMeta, beta)}}};

// The kernel's uniform record, 20 bytes.
struct HhMeta {
    std::uint32_t panel_rows = 0;       // m - k
    std::uint32_t reflector_count = 0;  // the block width
    std::uint32_t trail_cols = 0;       // n - k - w
    std::uint32_t matrix_cols = 0;      // n
    std::uint32_t k = 0;                // the block's first column
};
static_assert(sizeof(HhMeta) == 20);
inline constexpr uniform::WgslStruct kHhMetaWgsl{
    "HhMeta", sizeof(HhMeta),
    std::array{uniform::WgslField{"panel_rows", "u32", offsetof(HhMeta, panel_rows)},
               uniform::WgslField{"reflector_count", "u32", offsetof(HhMeta, reflector_count)},
               uniform::WgslField{"trail_cols", "u32", offsetof(HhMeta, trail_cols)},
               uniform::WgslField{"matrix_cols", "u32", offsetof(HhMeta, matrix_cols)},
               uniform::WgslField{"k", "u32", offsetof(HhMeta, k)}}};

// A block's reflectors: reflector j's vector (head, then its tail) starts at offsets[j] of
// `vectors` and holds panel_rows - j values; betas[j] is its scale factor.
struct BlockReflectors {
    std::span<const float> vectors;
    std::span<const std::size_t> offsets;
    std::span<const float> betas;
};

// The kernel that gives each invocation two columns, 16 columns per workgroup.
TrailingKernel householder_kernel();

class HouseholderUpdate {
public:
    // The buffers for blocks of at most `block` reflectors over the m-row `working` matrix, in
    // this order: the vector buffer (m * block values), then the reflector buffer. The first
    // `queue` adds the pipeline of `layout` (by default householder_kernel()), the uniform and
    // the bind group, in that order.
    static Result<HouseholderUpdate> create(const WebGpuDevice& device,
                                            const WebGpuBuffer<float>& working, std::size_t m,
                                            std::size_t block);
    static Result<HouseholderUpdate> create(const WebGpuDevice& device,
                                            const WebGpuBuffer<float>& working, std::size_t m,
                                            std::size_t block, const TrailingKernel& layout);

    // Applies the w reflectors of the block at column k (rows k..m-1, p = m - k of them) of
    // the row-major m x n matrix to its t = n - k - w > 0 trailing columns: its buffers written
    // through the queue, its dispatch added to `batch`.
    Result<void> add(const BlockReflectors& reflectors, std::size_t p, std::size_t w,
                       std::size_t t, std::size_t n, std::size_t k, PassBatch& batch);

private:
    HouseholderUpdate(WebGpuDevice device, const WebGpuBuffer<float>& working,
                      WebGpuBuffer<float> vectors, WebGpuBuffer<HhReflectorMeta> records,
                      const TrailingKernel& layout)
        : device_(std::move(device)),
          working_(working),
          vectors_(std::move(vectors)),
          records_(std::move(records)),
          layout_(layout) {}

    // The launch every block copies: the pipeline, a uniform for `HhMeta` and the bind group.
    Result<pipeline::Launch> prepare_launch();

    WebGpuDevice device_;
    WebGpuBuffer<float> working_;
    WebGpuBuffer<float> vectors_;
    WebGpuBuffer<HhReflectorMeta> records_;
    TrailingKernel layout_;
    std::optional<pipeline::Launch> launch_;  // each block adds a copy with its own grid
    std::vector<HhReflectorMeta> host_records_;
};

}  // namespace tarvex_webgpu::decomposition::detail
