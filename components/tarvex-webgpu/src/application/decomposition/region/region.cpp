// The region transfers: checks, the 20-byte record, and the gather (with its read-back in the
// same submission) and scatter launches.
#include "tarvex_webgpu/application/decomposition/region/region.hpp"

#include <limits>

#include "application/decomposition/region/region_batch.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/uniform_record.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::region {

namespace {

// One kernel identity; the key's parameter tells gather (0) from scatter (1).
struct RegionKernel {};
constexpr std::uint32_t kGather = 0;
constexpr std::uint32_t kScatter = 1;
constexpr std::uint32_t kRegionWorkgroupSize = 256;

// The variant picks the cache key, the label and the outer kernel text together, so both
// directions share one key type without being handed each other's pipeline.
Result<gpu::ComputePipeline> region_pipeline(const WebGpuDevice& device, std::uint32_t variant) {
    const bool gather = variant == kGather;
    return pipeline::cached_pipeline(
        device, pipeline::key_of<RegionKernel>(variant),
        gather ? "tarvex-region-gather" : "tarvex-region-scatter", [&] {
            // Either text takes the same region_copy fragment, so a change to that fragment
            // changes gather and scatter alike.
            return pipeline::fill_template(gather ? region_gather_wgsl : region_scatter_wgsl,
                                           {{"region_copy", region_copy_wgsl}});
        });
}

// An overflowing product is an error because a wrapped one would be too small: it could pass
// require_capacity and size the dispatch for fewer elements than the region has.
Result<std::size_t> element_count(const MatrixRegion& region) {
    std::size_t count = 0;
    if (__builtin_mul_overflow(region.rows, region.cols, &count)) {
        return std::unexpected(TarvexError::transfer(base::cat(
            "matrix region shape [", region.rows, ", ", region.cols, "] overflows element count")));
    }
    return count;
}

// A larger buffer is accepted, so one allocation can serve regions of different sizes: 4096
// elements hold a 64 x 32 region, which needs 2048.
Result<void> require_capacity(const WebGpuBuffer<float>& compact, std::size_t count) {
    if (compact.len < count) {
        return std::unexpected(TarvexError::transfer(
            base::cat("reusable temp_compact_buf has insufficient capacity: ", compact.len,
                      ", expected at least ", count)));
    }
    return {};
}

// What both directions set up before touching the queue: the record in a pooled uniform, the
// pipeline and the launch over (matrix, compact, record), its bind group labelled `group_label`
// and its pass `pass_label`.
Result<pipeline::Launch> prepare_launch(const WebGpuDevice& device,
                                        const WebGpuBuffer<float>& matrix,
                                        const WebGpuBuffer<float>& compact,
                                        const MatrixRegion& region, std::size_t count,
                                        std::uint32_t variant, std::string_view group_label,
                                        std::string_view pass_label) {
    // The record's fields and the workgroup count are checked before a uniform is taken from the
    // pool, so a region too large for the kernel fails without using one.
    auto meta = TRY(region_meta(region));
    // Rounds up without forming count + 255, which could wrap near the top of size_t: 1000
    // elements give 3 + 1 = 4 workgroups, and 1024 give exactly 4.
    auto workgroups = TRY(
        checked_wg_x(count / kRegionWorkgroupSize + (count % kRegionWorkgroupSize != 0 ? 1 : 0)));
    auto grid = TRY(pipeline::launch_grid(device, workgroups, kRegionWorkgroupSize));
    auto uniform = TRY(pool::uniform_record(device, meta));
    auto kernel = TRY(region_pipeline(device, variant));
    const WGPUBindGroupEntry entries[] = {pipeline::whole(0, matrix.buffer),
                                          pipeline::whole(1, compact.buffer),
                                          pipeline::whole(2, uniform.buffer())};
    // The launch takes over the uniform, which therefore stays out of the pool until the launch is
    // let go; reusing it earlier could overwrite a record that a recorded pass has yet to read.
    auto launch = TRY(pipeline::prepare_launch(device, std::move(kernel), group_label, entries,
                                               grid, std::move(uniform)));
    // Replaces the group label passed to prepare_launch above, so that the compute pass carries
    // its own name.
    launch.label = pass_label;
    return launch;
}

}  // namespace

// Narrows the caller's size_t values to the u32 fields of the record and fails when one does not
// fit, since a truncated stride or start would address other elements of the matrix.
Result<RegionCopyMeta> region_meta(const MatrixRegion& region) {
    RegionCopyMeta meta{};
    TRY(uniform::narrow({{&meta.stride, region.stride, "region stride"},
                         {&meta.row_start, region.row_start, "region row_start"},
                         {&meta.col_start, region.col_start, "region col_start"},
                         {&meta.rows, region.rows, "region rows"},
                         {&meta.cols, region.cols, "region cols"}},
                        uniform::kTerseTransfer));
    return meta;
}

// Guards the cast to the u32 that a dispatch takes: the largest u32 itself passes, one more is an
// error.
Result<std::uint32_t> checked_wg_x(std::size_t workgroups) {
    if (workgroups > std::numeric_limits<std::uint32_t>::max()) {
        return tarvex_core::dispatch_error(
            base::cat("region kernel workgroup count ", workgroups, " exceeds u32::MAX"));
    }
    return static_cast<std::uint32_t>(workgroups);
}

// An empty batch makes this the same path as the batched download, with the gather as the only
// pass recorded ahead of the read-back.
Result<void> download_matrix_region_compact_into(const WebGpuDevice& device,
                                                 const WebGpuBuffer<float>& matrix,
                                                 const WebGpuBuffer<float>& compact,
                                                 const MatrixRegion& region,
                                                 std::vector<float>& out) {
    decomposition::detail::PassBatch nothing_before;
    return download_matrix_region_compact_after(device, matrix, compact, region, out,
                                                nothing_before);
}

// The gather is recorded after the passes of `before`, so it reads the matrix as they leave it.
// For a region with elements, an error from the checks or from preparing the launch returns with
// `before` untouched and its passes still pending; once the submission has been tried, the batch
// is emptied whether or not the read succeeded.
Result<void> download_matrix_region_compact_after(const WebGpuDevice& device,
                                                  const WebGpuBuffer<float>& matrix,
                                                  const WebGpuBuffer<float>& compact,
                                                  const MatrixRegion& region,
                                                  std::vector<float>& out,
                                                  decomposition::detail::PassBatch& before) {
    // No elements to read does not mean no work: the passes in `before` still have to reach the
    // queue, because the caller counts on this call to carry them there.
    if (region.rows == 0 || region.cols == 0) {
        out.clear();
        return before.empty() ? Result<void>{}
                              : before.submit(device, "tarvex-matrix-region-download-compact");
    }
    auto count = TRY(element_count(region));
    auto bytes = TRY(WebGpuDevice::byte_size<float>(count));
    TRY(require_capacity(compact, count));
    auto launch =
        TRY(prepare_launch(device, matrix, compact, region, count, kGather,
                           "tarvex-region-gather-bind-group", "tarvex-region-gather-pass"));

    // Holds references to `before` and `launch`, so it has to run before the batch is cleared
    // below; afterwards there would be no earlier passes left to record.
    const auto gather = [&](WGPUCommandEncoder encoder) {
        before.encode(encoder);
        launch.encode(encoder);
    };
    // Read straight into `out`; a failed read leaves its first old_size values as they were.
    const std::size_t old_size = out.size();
    // `out` is handed over as the destination of the read, so it needs its full length of `count`
    // before the call.
    out.resize(count);
    auto read = device.stage_and_read_after<float>(gather, "tarvex-matrix-region-download-compact",
                                                   compact.buffer, bytes, bytes, out);
    before.clear();
    // Gives back the length the caller passed in: a vector of 100 values grown to 256 for the read
    // returns to 100 when the read fails.
    if (!read) out.resize(old_size);
    return read;
}

Result<void> write_matrix_region_compact_reusable(const WebGpuDevice& device,
                                                  const WebGpuBuffer<float>& matrix,
                                                  const WebGpuBuffer<float>& compact,
                                                  std::span<const float> compact_host,
                                                  const MatrixRegion& region) {
    decomposition::detail::PassBatch scatter;
    // The checks and the queued write happen in this call; the batch it fills holds one scatter
    // pass, or none for a region without rows or columns, in which case nothing is submitted.
    if (auto queued =
            add_matrix_region_write(device, matrix, compact, compact_host, region, scatter);
        !queued) {
        return queued;
    }
    return scatter.empty() ? Result<void>{}
                           : scatter.submit(device, "tarvex-matrix-region-upload-compact");
}

// The host values are queued into `compact` at once, while the scatter that reads them waits in
// `batch`. Queue order puts the write ahead of the later submission, so the scatter finds the
// values there. For the same reason `compact` must not be refilled before `batch` is submitted:
// the pending scatter would then read the newer values.
Result<void> add_matrix_region_write(const WebGpuDevice& device,
                                     const WebGpuBuffer<float>& matrix,
                                     const WebGpuBuffer<float>& compact,
                                     std::span<const float> compact_host,
                                     const MatrixRegion& region,
                                     decomposition::detail::PassBatch& batch) {
    if (region.rows == 0 || region.cols == 0) return {};
    auto count = TRY(element_count(region));
    // The host span has to match the region exactly, although `compact` may be larger: with a
    // shorter span the scatter would copy whatever earlier use left in the rest of `compact`.
    if (compact_host.size() != count) {
        return std::unexpected(TarvexError::transfer(
            base::cat("write_matrix_region_compact length mismatch: compact_host len ",
                      compact_host.size(), ", expected ", count)));
    }
    TRY(require_capacity(compact, compact_host.size()));
    TRY(device.write_sub_buffer<float>(compact, 0, compact_host));
    // Added last, so any failure leaves the batch's passes as they were, even if the values have
    // already been queued into `compact`.
    batch.add(
        TRY(prepare_launch(device, matrix, compact, region, count, kScatter,
                           "tarvex-region-scatter-bind-group", "tarvex-region-scatter-pass")));
    return {};
}

}  // namespace tarvex_webgpu::region
