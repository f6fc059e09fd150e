// The region transfers as steps of a blocked decomposition's one submission per block: the
// write-back of a factored panel joins the block's passes, and the read-back of the next panel
// carries them to the queue.
#pragma once

#include <span>
#include <vector>

#include "application/decomposition/trailing_pass.hpp"
#include "tarvex_webgpu/application/decomposition/region/region.hpp"

namespace tarvex_webgpu::region {

// write_matrix_region_compact_reusable with its scatter added to `batch` instead of submitted
// (the values are queued into `compact` now).
Result<void> add_matrix_region_write(const WebGpuDevice& device,
                                     const WebGpuBuffer<float>& matrix,
                                     const WebGpuBuffer<float>& compact,
                                     std::span<const float> compact_host,
                                     const MatrixRegion& region,
                                     decomposition::detail::PassBatch& batch);

// download_matrix_region_compact_into whose submission first records the passes of `before`,
// which it then lets go (an empty region submits them alone).
Result<void> download_matrix_region_compact_after(const WebGpuDevice& device,
                                                  const WebGpuBuffer<float>& matrix,
                                                  const WebGpuBuffer<float>& compact,
                                                  const MatrixRegion& region,
                                                  std::vector<float>& out,
                                                  decomposition::detail::PassBatch& before);

}  // namespace tarvex_webgpu::region
