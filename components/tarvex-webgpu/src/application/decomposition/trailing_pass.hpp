// What the trailing updates of the blocked LU, Cholesky and QR share: the batch of their launches,
// the description of a kernel layout their launchers take
// and the device-side copy of the input into the working buffer. Nothing here waits for the GPU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/register_tile.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"

namespace tarvex_webgpu::decomposition::detail {

// The passes of one block, in order, recorded into one command encoder: lavapipe charges a
// submission far more than a pass, and a block's passes depend only on each other and on the
// queued writes before them, so the block goes to the queue once (with the read-back of the next
// panel behind it when there is one).
class PassBatch {
public:
    void add(pipeline::Launch pass) { passes_.push_back(std::move(pass)); }
    bool empty() const { return passes_.empty(); }
    // One compute pass per launch, labelled as each launch's own.
    void encode(WGPUCommandEncoder encoder) const;
    // Records the passes into an encoder `label`, submits it and lets them go; does not wait.
    Result<void> submit(const WebGpuDevice& device, std::string_view label);
    // Lets the passes go once their submission is queued (their uniforms go back to the pool).
    void clear() { passes_.clear(); }

private:
    std::vector<pipeline::Launch> passes_;
};

// Adds to `batch` one pass of the kernel `wgsl` (a fixed text, cached under `key` and labelled
// `label`) over `grid`, binding the working matrix at 0 and a pooled uniform holding `record`
// at 1.
Result<void> add_working_pass(const WebGpuDevice& device, const WebGpuBuffer<float>& working,
                              const PipelineCacheKey& key, std::string_view label,
                              std::string_view wgsl, std::span<const std::byte> record,
                              pipeline::Grid grid, PassBatch& batch);

// Copies the first `bytes` of `source` into `destination` in one command encoder `label`;
// submitted, not awaited.
Result<void> copy_buffer(const WebGpuDevice& device, const gpu::Buffer& source,
                         const gpu::Buffer& destination, std::size_t bytes, std::string_view label);

// ceil(extent / per_group): the workgroups covering `extent` outputs along one side.
inline std::uint32_t groups_over(std::uint32_t extent, std::uint32_t per_group) {
    return extent / per_group + (extent % per_group != 0 ? 1 : 0);
}

struct TrailingKernel {
    PipelineCacheKey key;
    std::string_view label;
    std::string_view wgsl;
    std::uint32_t group_cols = 1;
    std::uint32_t group_rows = 1;

    // The grid covering `cols` x `rows` outputs.
    pipeline::Grid grid(std::uint32_t cols, std::uint32_t rows) const {
        return pipeline::Grid{groups_over(cols, group_cols), groups_over(rows, group_rows)};
    }
};

// The block of the register-tiled GEMM and SYRK: 16 x 8 outputs per invocation, their columns 8
// apart, 8 invocations a workgroup; one workgroup covers 16 rows of 64 columns.
inline constexpr register_tile::Tile kRegisterTile{16, 8, 8};
constexpr std::uint32_t kRegisterTileCols = kRegisterTile.columns * kRegisterTile.lanes;
constexpr std::uint32_t kRegisterTileRows = kRegisterTile.rows;

// A register-tiled kernel's block sizes filled into `wgsl`, its own placeholders first
// ({{element}} and {{zero}} stay for the launcher): "rows", "columns", "lanes" of the block,
// "width" (columns a workgroup covers) and "last_row" (rows - 1).
std::string register_tiled(
    std::string_view wgsl,
    std::initializer_list<std::pair<std::string_view, std::string_view>> blocks);

}  // namespace tarvex_webgpu::decomposition::detail
