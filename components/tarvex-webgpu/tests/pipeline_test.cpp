// The pipeline cache (one build per key, also under concurrent callers; failed builds are not
// kept) and the launch-size helpers.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <thread>

#include "application/linalg/matrix_kernels.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"

namespace tarvex_webgpu {
namespace {

using namespace testing;

// The kernel is only compiled in these cases and never dispatched; its two placeholders let one
// text serve any workgroup size.
constexpr std::string_view kTrivialKernel = R"(
@group(0) @binding(0) var<storage, read_write> data: array<f32>;
@compute @workgroup_size({{workgroup_size}})
fn main(@builtin(global_invocation_id) gid: vec3<u32>) {
    if (gid.x < arrayLength(&data)) { data[gid.x] = {{value}}; }
}
)";

// Both placeholders must be given a value, because fill_template throws on a name it has no value
// for. The size ends up in the source, so the texts for 64 and 128 differ.
std::string trivial_kernel(std::uint32_t size) {
    return pipeline::fill_template(kTrivialKernel,
                                   {{"workgroup_size", std::to_string(size)}, {"value", "1.0"}});
}

TEST(Pipeline, Workgroups) {
    struct Case {
        std::size_t n;
        std::uint32_t size, expected;
    };
    // The count is the element count divided by the size and rounded up: 257 elements need a
    // second workgroup for the last one, and 0 elements need none. The last case is the largest
    // count that still fits in 32 bits.
    for (const Case& c : {Case{0, 256, 0}, Case{1, 256, 1}, Case{256, 256, 1}, Case{257, 256, 2},
                          Case{std::size_t{0xFFFFFFFF} * 256, 256, 0xFFFFFFFF}}) {
        EXPECT_EQ(pipeline::workgroups(c.n, c.size), c.expected) << c.n;
    }
    // One element past that largest case needs 2^32 workgroups. This has to come back as an error,
    // since a narrowed count would wrap to 0 and the dispatch would silently do nothing.
    const std::size_t too_many = std::size_t{0xFFFFFFFF} * 256 + 1;
    auto refused = pipeline::workgroups(too_many, 256);
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused.error()), "kernel dispatch failed: dispatch size " +
                                            std::to_string(too_many) +
                                            " exceeds u32 workgroup range");
}

TEST(Pipeline, LaunchGridStaysWithinTheDeviceLimit) {
    const WebGpuDevice& device = test_device();
    struct Case {
        std::uint32_t groups, x, y;
    };
    // Up to 65535 groups fit in one row. Beyond that y is the fewest rows that keep x within the
    // limit, and x is the count divided by y, rounded up: 200000 groups need 4 rows, since 3 *
    // 65535 is 196605, and so 50000 columns.
    for (const Case& c : {Case{1, 1, 1}, Case{65535, 65535, 1}, Case{65536, 32768, 2},
                          Case{65537, 32769, 2}, Case{200000, 50000, 4}}) {
        auto grid = pipeline::launch_grid(device, c.groups, 256);
        ASSERT_TRUE(grid) << c.groups;
        EXPECT_EQ(grid->x, c.x) << c.groups;
        EXPECT_EQ(grid->y, c.y) << c.groups;
        // The grid may hold more groups than were asked for, never fewer: 65537 becomes 32769 x 2,
        // which is 65538. The product is taken in 64 bits so that it cannot wrap and hide a
        // shortfall.
        EXPECT_GE(std::uint64_t{grid->x} * grid->y, c.groups);
    }
    // 2^24 workgroups of 256 would need invocation indices beyond 32 bits.
    auto refused = pipeline::launch_grid(device, 1U << 24, 256);
    ASSERT_FALSE(refused);
    EXPECT_EQ(text_of(refused.error()), "kernel dispatch failed: dispatch of 16777216 workgroups "
                                        "of 256 exceeds the 32-bit invocation index range");
    // With a workgroup size of 1 the invocation count still fits in 32 bits, so the grid limit is
    // what refuses this one: 65535 * 65535 is 4294836225, which is 131070 groups short.
    auto beyond_grid = pipeline::launch_grid(device, 0xFFFFFFFF, 1);
    ASSERT_FALSE(beyond_grid);
    EXPECT_EQ(text_of(beyond_grid.error()), "kernel dispatch failed: dispatch of 4294967295 "
                                            "workgroups exceeds the device's grid of 65535 x 65535 "
                                            "workgroups");
}

// A handle over the test device with a cache of its own, so each case starts with no entries.
WebGpuDevice with_fresh_cache() {
    const WebGpuDevice& shared = test_device();
    return WebGpuDevice::create(shared.device_handle(), shared.queue_handle(),
                                shared.events_handle());
}

// An empty tag: its type is one half of the cache key and the number given to key_of is the other,
// so kernels with different tags stay apart even at equal sizes.
struct ConcurrentKernel {};

TEST(Pipeline, ConcurrentCallersOfOneKeyShareOneBuild) {
    const WebGpuDevice device = with_fresh_cache();
    std::atomic<int> builds{0};
    // Acts as a starting gate. Each thread counts itself in and spins until all eight have
    // arrived, so that their calls overlap; without it an early thread could finish its build
    // first and the rest would just find a stored entry.
    std::atomic<int> ready{0};
    constexpr int kThreads = 8;
    // Sized before the threads start, so each one writes its own slot without a lock and the slots
    // are read only after the joins. The handles are only compared, never used.
    std::vector<WGPUComputePipeline> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while threads run; everything
        // else is by reference and outlives the joins.
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            auto built = pipeline::cached_pipeline(device, pipeline::key_of<ConcurrentKernel>(64),
                                                   "tarvex-test", [&] {
                                                       // Counted inside the callback, so the total tells
                                                       // how often the source was asked for, not how many
                                                       // callers there were.
                                                       builds.fetch_add(1);
                                                       return trivial_kernel(64);
                                                   });
            // A failed build is stored as null and reported by the main thread's checks after the
            // joins.
            seen[t] = built ? built->get() : nullptr;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(builds.load(), 1);
    for (WGPUComputePipeline pipeline : seen) {
        EXPECT_NE(pipeline, nullptr);
        EXPECT_EQ(pipeline, seen[0]);
    }
    // Another parameter is another key: another build.
    auto other = pipeline::cached_pipeline(device, pipeline::key_of<ConcurrentKernel>(128),
                                           "tarvex-test", [&] {
                                               builds.fetch_add(1);
                                               return trivial_kernel(128);
                                           });
    ASSERT_TRUE(other);
    EXPECT_NE(other->get(), seen[0]);
    EXPECT_EQ(builds.load(), 2);
}

// The product's kernel variants (register-blocked, one output per invocation) and the Kronecker
// kernel under 8 concurrent first callers, each thread asking in its own order: one pipeline per
// variant, the same one for every caller, and distinct variants never share an entry.
TEST(Pipeline, ConcurrentFirstCallersOfTheProductVariantsShareOneBuildEach) {
    const WebGpuDevice device = with_fresh_cache();
    using linalg::detail::ProductKernel;
    // The position in this array is the variant's index v in all that follows; std::function lets
    // three unrelated lambdas share one array.
    const std::array<std::function<Result<gpu::ComputePipeline>()>, 3> variants = {
        [&] { return linalg::detail::product_pipeline(device, ProductKernel::banded); },
        [&] { return linalg::detail::product_pipeline(device, ProductKernel::per_output); },
        [&] { return linalg::detail::kron_pipeline(device); }};
    constexpr int kThreads = 8;
    std::vector<std::array<WGPUComputePipeline, 3>> seen(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (std::size_t i = 0; i < variants.size(); ++i) {
                // Each thread starts at a different point of the cycle: thread 0 asks 0, 1, 2 and
                // thread 1 asks 1, 2, 0. First requests for different variants therefore overlap
                // as well as requests for the same one.
                const std::size_t v = (i + static_cast<std::size_t>(t)) % variants.size();
                auto built = variants[v]();
                // Stored by variant rather than by order of asking, so that a column compares like
                // with like across threads.
                seen[t][v] = built ? built->get() : nullptr;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& pipelines : seen) {
        for (std::size_t v = 0; v < variants.size(); ++v) {
            EXPECT_NE(pipelines[v], nullptr);
            EXPECT_EQ(pipelines[v], seen[0][v]) << "variant " << v;
        }
    }
    // The loop above has shown every row equal to the first, so comparing the first row's three
    // handles pairwise covers all threads.
    EXPECT_NE(seen[0][0], seen[0][1]);
    EXPECT_NE(seen[0][0], seen[0][2]);
    EXPECT_NE(seen[0][1], seen[0][2]);
}

struct BrokenKernel {};

TEST(Pipeline, FailedBuildIsAnErrorAndIsNotCached) {
    const WebGpuDevice device = with_fresh_cache();
    int builds = 0;
    // The shader parses but refers to a name that is not declared, so the failure comes from
    // WebGPU's own validation and not from the template step.
    auto broken =
        pipeline::cached_pipeline(device, pipeline::key_of<BrokenKernel>(1), "tarvex-broken", [&] {
            ++builds;
            return std::string(
                "@compute @workgroup_size(1) fn main() { let x: f32 = undefined_name; }");
        });
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind(), TarvexError::Kind::Dispatch);
    // rfind with position 0 tests for a prefix. What follows it is the WebGPU implementation's own
    // message, whose wording is not fixed.
    EXPECT_EQ(
        broken.error().text().rfind("compute pipeline 'tarvex-broken' could not be built: ", 0), 0U)
        << broken.error().text();
    // The same key now gets valid source. Had the failure been stored, this call would return the
    // old error and the callback would not run, leaving builds at 1.
    auto rebuilt =
        pipeline::cached_pipeline(device, pipeline::key_of<BrokenKernel>(1), "tarvex-broken", [&] {
            ++builds;
            return trivial_kernel(1);
        });
    EXPECT_TRUE(rebuilt);
    EXPECT_EQ(builds, 2);
    // The shader error must reach the caller through the returned Result alone, with nothing left
    // over in the device's uncaptured-error record.
    EXPECT_FALSE(device.events().take_uncaptured_error());
}

TEST(Pipeline, FillTemplateReplacesEveryOccurrence) {
    EXPECT_EQ(pipeline::fill_template("{{a}}+{{b}}*{{a}}", {{"a", "x"}, {"b", "yz"}}), "x+yz*x");
    // A placeholder without a value throws instead of leaving braces in the WGSL, where they would
    // surface later as a puzzling compile error.
    EXPECT_THROW(static_cast<void>(pipeline::fill_template("{{a}} {{missing}}", {{"a", "1"}})),
                 base::FatalAssertion);
}

}  // namespace
}  // namespace tarvex_webgpu
