// The ceiling kernels' launchers: operands and pipelines made once, bind groups made once, then
// launches through the project's own pipeline cache, error scopes and submission. The waits are
// a blocking device poll (wgpu-native's wgpuDevicePoll), as the ceiling was first measured; the
// public headers offer a wait only through a read-back, which a throughput loop need not pay.
#include "ceiling.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "bench_ceiling_kernels.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/infrastructure/error_scope.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu/infrastructure/submit.hpp"

namespace bench_webgpu::ceiling {
namespace {

using namespace tarvex_webgpu;
using pipeline::Grid;

// Each entry point below uploads its operands, binds every kernel once into reusable passes, and
// packs them in a closure that takes the repetition count. Nearly all of them first run the passes
// once and compare the result with the host, so a kernel that computes wrongly ends the process
// before its time counts. The closures own their passes, and the bind groups in those keep the
// storage buffers alive after the function returns.
constexpr std::string_view kLabel = "tarvex-bench-ceiling";

// The pipeline-cache identity of every ceiling kernel; the key's parameter is the Kernel number.
struct CeilingKernel {};

// The numeric value goes into the pipeline-cache key, so each kernel needs its own number; two
// that shared one would share a compiled pipeline.
enum class Kernel : std::uint32_t {
    SgemmRegs8x8,
    SgemmUniformA8x8,
    SgemmUniformA16x8,
    SumGridStride,
    SumGridStrideWg64,
    SumFinal,
    AddVec4,
    AddVec4GridStride,
    Tiny,
};

std::string_view source_of(Kernel kernel) {
    switch (kernel) {
        case Kernel::SgemmRegs8x8: return sgemm_regs_8x8_wg8x8_wgsl;
        case Kernel::SgemmUniformA8x8: return sgemm_uniform_a_8x8_wg32_wgsl;
        case Kernel::SgemmUniformA16x8: return sgemm_uniform_a_16x8_wg16_wgsl;
        case Kernel::SumGridStride: return sum_grid_stride_wg256_wgsl;
        case Kernel::SumGridStrideWg64: return sum_grid_stride_wg64_wgsl;
        case Kernel::SumFinal: return sum_final_wg256_wgsl;
        case Kernel::AddVec4: return add_vec4_wg256_wgsl;
        case Kernel::AddVec4GridStride: return add_vec4_grid_stride_wg256_wgsl;
        case Kernel::Tiny: return tiny_wgsl;
    }
    // Reached only by a value outside the enumerators. With no default case above, the compiler
    // can warn when a new kernel has no source.
    std::abort();
}

// Ends the process in every build type, unlike assert. The entry points also use it for their size
// preconditions, before anything is allocated.
void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "ceiling kernel gave a wrong result: %s\n", what);
        std::exit(1);
    }
}

// One dispatch with its bind group made beforehand.
using Pass = pipeline::Launch;

// The order of `buffers` is the binding order: the first becomes @binding(0), the next
// @binding(1). It must match the kernel's WGSL declarations.
Pass bind(const WebGpuDevice& device, Kernel kernel, Grid grid,
          std::initializer_list<gpu::Buffer> buffers) {
    const auto key = pipeline::key_of<CeilingKernel>(static_cast<std::uint32_t>(kernel));
    gpu::ComputePipeline compiled =
        expect(pipeline::cached_pipeline(device, key, kLabel,
                                         [&] { return std::string(source_of(kernel)); }),
               "ceiling pipeline");
    std::vector<WGPUBindGroupEntry> entries;
    for (const gpu::Buffer& buffer : buffers) {
        // The size before the push is the next free binding number, so entries count up from 0
        // without a separate counter.
        entries.push_back(pipeline::whole(static_cast<std::uint32_t>(entries.size()), buffer));
    }
    return expect(pipeline::prepare_launch(device, std::move(compiled), kLabel, entries, grid),
                  "ceiling bind group");
}

// Order matters where one pass reads what an earlier one wrote, as the final pass of the sum does
// with the partial sums.
void record(WGPUCommandEncoder encoder, const std::vector<Pass>& passes) {
    for (const Pass& pass : passes) pass.encode(encoder);
}

// The passes in one command buffer, submitted through the same guarded path as our launchers.
void submit(const WebGpuDevice& device, const std::vector<Pass>& passes) {
    // Does not wait for the device. A caller follows it with wait_idle or with a read-back, which
    // sees the results because the queue runs work in submission order.
    expect(pipeline::submit_encoded(device, kLabel,
                                    [&](WGPUCommandEncoder encoder) { record(encoder, passes); }),
           "ceiling launch");
}

// `true` makes the poll block, and the null submission index makes it cover everything submitted
// so far rather than one chosen launch.
void wait_idle(const WebGpuDevice& device) { wgpuDevicePoll(device.device(), true, nullptr); }

// `reps` launches of `passes` back to back, then one wait. `keep` holds what the bind groups do
// not (a pooled uniform buffer must not go back to its pool while launches still read it).
Rival::Variant launches(std::string name, const WebGpuDevice& device, std::vector<Pass> passes,
                        std::shared_ptr<const void> keep = nullptr) {
    // `keep` is never read in the body; capturing it ties its lifetime to the closure. The passes
    // are recorded afresh for each repetition, since a command buffer can be submitted only once.
    return {std::move(name),
            [device, passes = std::move(passes), keep = std::move(keep)](int reps) {
                for (int r = 0; r < reps; ++r) submit(device, passes);
                wait_idle(device);
            }};
}

// `passes` and the read-back of `bytes` of `source` in one command buffer.
void run_and_read(const WebGpuDevice& device, const std::vector<Pass>& passes,
                  const gpu::Buffer& source, std::span<float> out) {
    // The length of `out` decides how much is copied: a one-float span reads 4 bytes, however
    // large `source` is.
    const std::size_t bytes = out.size() * sizeof(float);
    expect(device.stage_and_read_after<float>(
               [&](WGPUCommandEncoder encoder) { record(encoder, passes); }, kLabel, source, bytes,
               bytes, out),
           "ceiling read-back");
}

// One invocation per vec4 of n floats, in workgroups of 256.
Grid vec4_grid(const WebGpuDevice& device, std::size_t n) {
    // For n = 2^20 there are 262144 vec4s, hence 1024 workgroups. Callers check first that n is a
    // multiple of 4, since the division would drop a remainder.
    return expect(
        pipeline::launch_grid(device, expect(pipeline::workgroups(n / 4, 256), "grid"), 256),
        "grid");
}

WebGpuBuffer<float> upload(const WebGpuDevice& device, std::span<const float> values) {
    return expect(device.upload_with_hint<float>(values, PlacementHint::none()), "ceiling upload");
}

WebGpuBuffer<float> zeros(const WebGpuDevice& device, std::size_t n) {
    return expect(device.alloc_zeroed_with_hint<float>(n, PlacementHint::none()),
                  "ceiling allocation");
}

std::vector<float> read(const WebGpuDevice& device, const WebGpuBuffer<float>& buffer) {
    std::vector<float> out(buffer.len);
    expect(device.stage_and_read<float>(buffer.buffer, buffer.len * 4, buffer.len * 4,
                                        std::span<float>(out)),
           "ceiling read-back");
    return out;
}

// Rows 0, n/2 and n-1 of C against a double-precision host product, relative to C's largest entry.
void check_product(const std::vector<float>& a, const std::vector<float>& b,
                   const std::vector<float>& c, std::size_t n) {
    double worst = 0.0, largest = 0.0;
    for (const std::size_t i : {std::size_t{0}, n / 2, n - 1}) {
        for (std::size_t j = 0; j < n; ++j) {
            double exact = 0.0;
            for (std::size_t k = 0; k < n; ++k) exact += double(a[i * n + k]) * b[k * n + j];
            worst = std::max(worst, std::abs(exact - c[i * n + j]));
            largest = std::max(largest, std::abs(exact));
        }
    }
    check(worst <= 1e-4 * largest, "sgemm");
}

}  // namespace

Variants sgemm(const WebGpuDevice& device, std::size_t n) {
    // 64 is what the first shape needs in both directions, so that variant fits every accepted n.
    // The other two need 256 or 128 columns: n = 128 gives two variants, n = 192 only the first.
    check(n % 64 == 0, "sgemm needs n a multiple of 64");
    const std::vector<float> a = random_values(n * n);
    // B is A's storage reversed, so the operands differ although only one set of random values is
    // drawn.
    const std::vector<float> b(a.rbegin(), a.rend());
    const WebGpuBuffer<float> a_dev = upload(device, a), b_dev = upload(device, b),
                              c_dev = zeros(device, n * n);
    struct Dims {
        // `pad` brings the record to 16 bytes, four 32-bit words.
        std::uint32_t m, n, k, pad;
    };
    const auto side = static_cast<std::uint32_t>(n);
    // All variants bind this one uniform, so its guard is shared: the buffer returns to the pool
    // only when the last closure holding it is gone.
    const auto dims = std::make_shared<pool::UniformGuard>(
        expect(pool::uniform_record(device, Dims{side, side, side, 0}), "uniform"));
    struct Shape {
        const char* name;
        Kernel kernel;
        std::uint32_t tile_x, tile_y;  // the columns and rows of C one workgroup covers
    };
    Variants variants;
    // The grid is n divided by the tile: at n = 1024 the first shape launches 16 x 16 workgroups,
    // the second 4 x 128 and the third 8 x 64.
    for (const Shape& shape :
         {Shape{"sgemm regs 8x8 wg8x8", Kernel::SgemmRegs8x8, 64, 64},
          Shape{"sgemm uniform-A 8x8 wg32", Kernel::SgemmUniformA8x8, 256, 8},
          Shape{"sgemm uniform-A 16x8 wg16", Kernel::SgemmUniformA16x8, 128, 16}}) {
        if (side % shape.tile_x != 0 || side % shape.tile_y != 0) continue;
        std::vector<Pass> passes{bind(device, shape.kernel,
                                      {side / shape.tile_x, side / shape.tile_y},
                                      {a_dev.buffer, b_dev.buffer, c_dev.buffer, dims->buffer()})};
        // This run also takes the driver's compilation at first dispatch out of the timed
        // launches. It must come before the move below, which empties `passes`.
        submit(device, passes);
        check_product(a, b, read(device, c_dev), n);
        variants.push_back(launches(shape.name, device, std::move(passes), dims));
    }
    return variants;
}

Variants sum(const WebGpuDevice& device, std::size_t n) {
    check(n % 4 == 0, "the sum reads vec4s");
    const std::vector<float> x = random_values(n);
    // Accumulated in double, so the host's own rounding is negligible beside the tolerance used
    // below.
    double exact = 0.0;
    for (const float v : x) exact += v;
    const WebGpuBuffer<float> x_dev = upload(device, x), total = zeros(device, 1);
    // 256 workgroups of 256 and 512 of 64 (the two best first measured), and for small n as many
    // workgroups of 256 as give each invocation four vec4s: every invocation walks the halving
    // tree, so idle ones still cost.
    const auto fitted =
        static_cast<std::uint32_t>(std::clamp<std::size_t>(n / 4 / 256 / 4, 1, 256));
    // Each entry is kernel, invocations per workgroup, workgroup count. The middle number only
    // labels the variant; the real workgroup size is fixed in the WGSL.
    std::vector<std::tuple<Kernel, std::uint32_t, std::uint32_t>> shapes{
        {Kernel::SumGridStride, 256, 256}, {Kernel::SumGridStrideWg64, 64, 512}};
    // A fitted count of 256 would repeat the first shape.
    if (fitted != 256) shapes.emplace_back(Kernel::SumGridStride, 256, fitted);
    Variants variants;
    for (const auto& [kernel, size, groups] : shapes) {
        // One float per workgroup, sized anew for each shape.
        const WebGpuBuffer<float> partial =
            zeros(device, groups);  // the final pass folds all of it
        std::vector<Pass> passes{
            bind(device, kernel, {groups, 1}, {x_dev.buffer, partial.buffer}),
            bind(device, Kernel::SumFinal, {1, 1}, {partial.buffer, total.buffer})};
        float value = 0.0F;
        run_and_read(device, passes, total.buffer, std::span<float>(&value, 1));
        // The tolerance is absolute and grows with the square root of n: about 1.02 at 2^20 floats
        // and 4.1 at 2^24.
        check(std::abs(value - exact) <= 1e-3 * std::sqrt(double(n)), "sum");
        const std::string name =
            "sum grid-stride wg" + std::to_string(size) + " x" + std::to_string(groups);
        variants.push_back(launches(name, device, std::move(passes)));
    }
    return variants;
}

Variants add(const WebGpuDevice& device, std::size_t n) {
    check(n % 4 == 0, "a + b reads vec4s");
    const std::vector<float> a = random_values(n);
    const std::vector<float> b(a.rbegin(), a.rend());
    const WebGpuBuffer<float> a_dev = upload(device, a), b_dev = upload(device, b),
                              c_dev = zeros(device, n);
    Variants variants;
    // The first grid grows with n. The second stays at 1024 workgroups, 262144 invocations, so at
    // n = 2^24 each has 16 vec4s to cover.
    for (const auto& [name, kernel, grid] :
         {std::tuple{"add vec4 wg256", Kernel::AddVec4, vec4_grid(device, n)},
          std::tuple{"add vec4 grid-stride wg256 x1024", Kernel::AddVec4GridStride,
                     Grid{1024, 1}}}) {
        std::vector<Pass> passes{
            bind(device, kernel, grid, {a_dev.buffer, b_dev.buffer, c_dev.buffer})};
        submit(device, passes);
        const std::vector<float> c = read(device, c_dev);
        // Exact equality is right here: each element is a single correctly rounded addition, with
        // no order of operations to differ.
        for (std::size_t i = 0; i < n; ++i) check(c[i] == a[i] + b[i], name);
        variants.push_back(launches(name, device, std::move(passes)));
    }
    return variants;
}

Variants round_trip(const WebGpuDevice& device, std::span<const float> values) {
    const std::size_t n = values.size();
    check(n % 4 == 0, "the round trip's kernel reads vec4s");
    const WebGpuBuffer<float> a_dev = zeros(device, n), c_dev = zeros(device, n);
    // The same buffer fills both input bindings, so the two-operand add kernel computes a + a and
    // one write refreshes both operands.
    const std::vector<Pass> passes{bind(device, Kernel::AddVec4, vec4_grid(device, n),
                                        {a_dev.buffer, a_dev.buffer, c_dev.buffer})};
    // Shared, so that the check below sees what `run` wrote, and so that the const closure can
    // write through the pointer.
    auto out = std::make_shared<std::vector<float>>(n);
    // An owned copy, because the span's storage may be gone by the time the returned variant runs.
    const std::vector<float> host(values.begin(), values.end());
    const auto run = [device, passes, a_dev, c_dev, out, host](int reps) {
        for (int r = 0; r < reps; ++r) {
            // The write is queued ahead of the dispatch, so the kernel reads the new values. The
            // read-back then ends each repetition before the next write.
            expect(device.write_sub_buffer<float>(a_dev, 0, host), "ceiling write");
            run_and_read(device, passes, c_dev.buffer, *out);
        }
    };
    // Fills `out` for the check and leaves the pipeline compiled before any timing.
    run(1);
    for (std::size_t i = 0; i < n; ++i) check((*out)[i] == host[i] + host[i], "round trip");
    return {{"write + a + a + read-back", run}};
}

Variants tiny_round_trip(const WebGpuDevice& device) {
    const std::vector<float> ones(64, 1.0F);
    const WebGpuBuffer<float> a_dev = upload(device, ones), c_dev = zeros(device, 64);
    const std::vector<Pass> passes{
        bind(device, Kernel::Tiny, {1, 1}, {a_dev.buffer, c_dev.buffer})};
    // `reps` must be at least 1, or `value` stays 0 and the check fails. Only the last
    // repetition's value is compared, which keeps the check out of the loop.
    const auto run = [device, passes, c_dev](int reps) {
        float value = 0.0F;
        for (int r = 0; r < reps; ++r)
            run_and_read(device, passes, c_dev.buffer, std::span<float>(&value, 1));
        check(value == 2.0F, "tiny");
    };
    return {{"tiny dispatch + 4 B read-back", run}};
}

Variants tiny_pipelined(const WebGpuDevice& device) {
    const std::vector<float> ones(64, 1.0F);
    const WebGpuBuffer<float> a_dev = upload(device, ones), c_dev = zeros(device, 64);
    // Through `launches` the repetitions share one wait and have no read-back, unlike
    // tiny_round_trip, which waits for its result every time.
    return {launches("tiny dispatch, pipelined", device,
                     {bind(device, Kernel::Tiny, {1, 1}, {a_dev.buffer, c_dev.buffer})})};
}

}  // namespace bench_webgpu::ceiling
