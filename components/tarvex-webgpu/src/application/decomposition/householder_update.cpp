/*
 * Allocates the buffers of a QR's trailing updates once and then turns each block into one
 * dispatch. `create` makes the vector and reflector buffers; the first `add` builds the launch,
 * which later calls reuse. Each `add` overwrites the vectors, the reflector records and the
 * uniform, then puts a copy of the launch with its own grid into the batch. As all blocks share
 * these buffers, a block's batch must be submitted before the next `add`, or its dispatch would
 * read the next block's data.
 */
#include "application/decomposition/householder_update.hpp"

#include <limits>

#include "application/decomposition/trailing_pass.hpp"
#include "base/expected.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"
#include "tarvex_webgpu_kernels.hpp"

namespace tarvex_webgpu::decomposition::detail {

namespace {

// Has no content: the type itself is what sets this kernel's pipeline key apart from others.
struct HouseholderKernel {};
constexpr std::string_view kHhLabel = "tarvex-hh";
constexpr std::string_view kHhPanelLabel = "tarvex-hh-panel";

}  // namespace

TrailingKernel householder_kernel() {
    // The key's parameter stays the workgroup size of the halving tree the dot products follow.
    return {pipeline::key_of<HouseholderKernel>(256), kHhLabel, qr_householder_update_wgsl, 16};
}

Result<HouseholderUpdate> HouseholderUpdate::create(const WebGpuDevice& device,
                                                    const WebGpuBuffer<float>& working,
                                                    std::size_t m, std::size_t block) {
    return create(device, working, m, block, householder_kernel());
}

Result<HouseholderUpdate> HouseholderUpdate::create(const WebGpuDevice& device,
                                                    const WebGpuBuffer<float>& working,
                                                    std::size_t m, std::size_t block,
                                                    const TrailingKernel& layout) {
    // Also protects the division in the next check. A caller with no rows or no reflectors must
    // not create an update.
    base::fatal_unless(m != 0 && block != 0,
                       "invariant: a Householder update has rows and reflectors");
    // Dividing avoids the overflow that testing m * block directly would suffer; the product is
    // formed only once it is known to fit.
    base::fatal_unless(m <= std::numeric_limits<std::size_t>::max() / block,
                       "invariant: the vector buffer's length is within the working matrix's");
    auto vectors = TRY(device.alloc_zeroed_with_hint<float>(m * block, PlacementHint::none()));
    auto records =
        TRY(device.alloc_zeroed_with_hint<HhReflectorMeta>(block, PlacementHint::none()));
    HouseholderUpdate update(device, working, std::move(vectors), std::move(records), layout);
    // A block has at most `block` reflectors, so refilling this list in `add` needs no further
    // allocation.
    update.host_records_.reserve(block);
    return update;
}

Result<pipeline::Launch> HouseholderUpdate::prepare_launch() {
    auto kernel = TRY(pipeline::cached_pipeline(device_, layout_.key, layout_.label,
                                                [&] { return std::string(layout_.wgsl); }));
    // The zeros are placeholders: `add` writes the real values before it adds a dispatch.
    auto uniform = TRY(pool::uniform_record(device_, HhMeta{}));
    // The numbers are the shader's binding slots. The buffers stay the same for the life of this
    // object, so one bind group serves every block and only their contents change.
    const WGPUBindGroupEntry entries[] = {
        pipeline::whole(0, vectors_.buffer), pipeline::whole(1, working_.buffer),
        pipeline::whole(2, records_.buffer),
        pipeline::first_bytes(3, uniform.buffer(), sizeof(HhMeta))};
    // The launch takes the uniform over, keeping it alive with the bind group that names it and
    // letting `add` reach it for writing. The grid stays empty until a block sets it.
    return pipeline::prepare_launch(device_, std::move(kernel), kHhPanelLabel, entries, {},
                                    std::move(uniform));
}

Result<void> HouseholderUpdate::add(const BlockReflectors& reflectors, std::size_t p,
                                    std::size_t w, std::size_t t, std::size_t n, std::size_t k,
                                    PassBatch& batch) {
    base::fatal_unless(t != 0 && w != 0 && w <= records_.len,
                       "invariant: a Householder update has trailing columns");
    // A failure returns before the assignment, so `launch_` stays empty and a later call tries
    // again.
    if (!launch_) launch_ = TRY(prepare_launch());
    // With p = 10 and w = 3 the packed vectors hold 10, 9 and 8 values, starting at 0, 10 and 19.
    // These 27 values fit, since a block never needs more than m * block.
    TRY(device_.write_sub_buffer<float>(vectors_, 0, reflectors.vectors));

    host_records_.clear();
    // The shorter span sets the count, so neither is read past its end.
    const std::size_t count = std::min(reflectors.betas.size(), reflectors.offsets.size());
    for (std::size_t j = 0; j < count; ++j) {
        HhReflectorMeta record{0, reflectors.betas[j]};
        // The offset is a size_t on the host but 32 bits in the record; one that does not fit ends
        // the call with an error instead of being cut.
        TRY(uniform::narrow({{&record.vector_offset, reflectors.offsets[j], "HH vector offset"}},
                            uniform::kTerse));
        host_records_.push_back(record);
    }
    TRY(device_.write_sub_buffer<HhReflectorMeta>(records_, 0, host_records_));

    HhMeta meta;
    TRY(uniform::narrow({{&meta.panel_rows, p, "HH panel_rows"},
                         {&meta.trail_cols, t, "HH trail_cols"},
                         {&meta.matrix_cols, n, "HH matrix_cols"},
                         {&meta.k, k, "HH k"}},
                        uniform::kTerse));
    meta.reflector_count = static_cast<std::uint32_t>(w);  // at most the block size
    {
        // wgpuQueueWriteBuffer returns no status, so the scope around it is what turns a rejected
        // write into a Dispatch error.
        ErrorScope scope(device_.device(), device_.events());
        driver::call(wgpuQueueWriteBuffer, device_.queue(), launch_->uniform->buffer().get(), 0,
                     &meta, sizeof(meta));
        TRY(scope.close_or(&TarvexError::dispatch));
    }
    // A copy, because `launch_` must remain for the following blocks; only the grid differs
    // between them.
    pipeline::Launch block = *launch_;
    // The column count per workgroup comes from `layout_`, so a kernel passed to `create` with
    // another width gets a matching grid.
    block.grid = pipeline::Grid{groups_over(meta.trail_cols, layout_.group_cols), 1};
    batch.add(std::move(block));
    return {};
}

}  // namespace tarvex_webgpu::decomposition::detail
