// What a machine with an empty shader cache (a fresh machine, a container, CI) pays the first time
// each kernel runs: lavapipe compiles a pipeline with LLVM at its first dispatch, not when it is
// created, so a kernel's cold build is timed as creation plus one dispatch of one workgroup over
// zero-filled bindings. The driver's disk cache is switched off for the whole run.
//
// First table: every operation below on a fresh device (its cache empty), its first call (which
// builds what it launches) and a second call, and the kernels that first call built. Second table:
// every kernel those calls built, its WGSL size and its cold build time, beside the cold build of
// the ceiling's fastest SGEMM kernel (uniform-A 16x8) from the same rounds. Figures are medians of
// kRounds interleaved rounds.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "bench_ceiling_kernels.hpp"
#include "harness.hpp"
#include "tarvex_core/ops.hpp"
#include "tarvex_webgpu/application/reduction/axis.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_cholesky.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_lu.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_qr.hpp"
#include "tarvex_webgpu/application/elementwise/elementwise.hpp"
#include "tarvex_webgpu/application/linalg/map_reduction.hpp"
#include "tarvex_webgpu/application/linalg/matmul.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/reduction/prepared.hpp"
#include "tarvex_webgpu/application/scan/scan.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"

namespace {

using namespace bench_webgpu;
using namespace tarvex_webgpu;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

WebGpuDevice fresh_device() {
    const RequestedLimits limits;
    return expect(WebGpuDevice::try_default_with_features_and_limits("tarvex-bench-cold-build", {},
                                                                     limits.get()),
                  "device acquisition");
}

WebGpuBuffer<float> upload(const WebGpuDevice& device, const std::vector<float>& host) {
    return expect(device.upload_with_hint<float>(host, PlacementHint::none()), "upload");
}

// An operation on an n x n matrix (or 2^20 elements), run to its read-back.
struct Operation {
    const char* name;
    std::function<void(const WebGpuDevice&)> run;
};

constexpr std::size_t kOrder = 150;

std::vector<float> square(std::size_t n, bool positive_definite) {
    std::vector<float> a = random_values(n * n);
    if (positive_definite) {
        for (std::size_t i = 0; i < n; ++i) a[i * n + i] += static_cast<float>(n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < i; ++j) a[i * n + j] = a[j * n + i];
    }
    return a;
}

template <class Decompose>
Operation decomposition(const char* name, bool positive_definite, Decompose decompose) {
    return {name, [=](const WebGpuDevice& device) {
                const WebGpuBuffer<float> a = upload(device, square(kOrder, positive_definite));
                const auto layout = *omnar::Layout<2>::c_contiguous({kOrder, kOrder});
                expect(decompose(device, DeviceView<2>{a, layout}), name);
                wait_for(device, a);
            }};
}

// An operation along `axis` of a 1024 x 1024 matrix (2^20 elements), run to its read-back.
template <class Along>
Operation along_axis(const char* name, std::size_t axis, Along along) {
    return {name, [=](const WebGpuDevice& device) {
                const std::size_t side = 1024;
                const WebGpuBuffer<float> a = upload(device, random_values(side * side));
                const auto layout = *omnar::Layout<2>::c_contiguous({side, side});
                wait_for(device, expect(along(device, DeviceView<2>{a, layout}, axis), name));
            }};
}

std::vector<Operation> axis_operations() {
    namespace ops = tarvex_core::ops;
    const auto sum = [](const WebGpuDevice& device, DeviceView<2> a, std::size_t axis) {
        return reduction::reduce_axis<ops::SumOp>(device, a, axis, 256);
    };
    const auto cumsum = [](const WebGpuDevice& device, DeviceView<2> a, std::size_t axis) {
        return scan::scan_axis<ops::CumSumOp>(device, a, axis, false, 256);
    };
    return {along_axis("sum axis 0, 2^20", 0, sum), along_axis("sum axis 1, 2^20", 1, sum),
            along_axis("cumsum axis 1, 2^20", 1, cumsum)};
}

std::vector<Operation> operations() {
    namespace ops = tarvex_core::ops;
    const std::size_t elements = std::size_t{1} << 20;
    std::vector<Operation> all{
        {"matmul 150", [](const WebGpuDevice& device) {
             const WebGpuBuffer<float> a = upload(device, square(kOrder, false));
             const auto layout = *omnar::Layout<2>::c_contiguous({kOrder, kOrder});
             wait_for(device, expect(linalg::matmul(device, {a, layout}, {a, layout}), "matmul"));
         }},
        {"batched matmul 64x3x3", [](const WebGpuDevice& device) {
             const WebGpuBuffer<float> a = upload(device, random_values(64 * 9));
             const auto layout = *omnar::Layout<3>::c_contiguous({64, 3, 3});
             wait_for(device, expect(linalg::batched_matmul(device, {a, layout}, {a, layout}),
                                     "batched matmul"));
         }},
        {"kron 12x12", [](const WebGpuDevice& device) {
             const WebGpuBuffer<float> a = upload(device, random_values(144));
             const auto layout = *omnar::Layout<2>::c_contiguous({12, 12});
             wait_for(device, expect(linalg::kron(device, {a, layout}, {a, layout}), "kron"));
         }},
        decomposition("lu 150", false, decomposition::lu::lu_decompose_blocked),
        decomposition("cholesky 150", true, decomposition::cholesky::cholesky_decompose_blocked),
        decomposition("qr 150", false, decomposition::qr::qr_decompose_blocked),
        {"sum 2^20", [elements](const WebGpuDevice& device) {
             const WebGpuBuffer<float> a = upload(device, random_values(elements));
             wait_for(device, expect(reduction::reduction_with_width<ops::SumOp>(device, a, 256),
                                     "sum"));
         }},
        {"a + b 2^20", [elements](const WebGpuDevice& device) {
             const WebGpuBuffer<float> a = upload(device, random_values(elements));
             wait_for(device, expect(elementwise::binary_elementwise<ops::AddOp>(device, a, a),
                                     "add"));
         }},
        {"exp 2^20", [elements](const WebGpuDevice& device) {
             const WebGpuBuffer<float> a = upload(device, random_values(elements));
             wait_for(device,
                      expect(elementwise::unary_elementwise<ops::ExpOp>(device, a), "exp"));
         }},
        {"dot 2^20", [elements](const WebGpuDevice& device) {
             const WebGpuBuffer<float> a = upload(device, random_values(elements));
             const auto layout = *omnar::Layout<1>::c_contiguous({elements});
             wait_for(device, expect(map_reduction::dot(device, {a, layout}, {a, layout}), "dot"));
         }},
    };
    for (Operation& operation : axis_operations()) all.push_back(std::move(operation));
    return all;
}

// A kernel's bindings as its WGSL declares them: (binding, uniform?) in binding order.
std::vector<std::pair<std::uint32_t, bool>> bindings_of(const std::string& wgsl) {
    static const std::regex binding(R"(@binding\((\d+)\)\s*var<(storage|uniform))");
    std::map<std::uint32_t, bool> found;
    for (auto it = std::sregex_iterator(wgsl.begin(), wgsl.end(), binding);
         it != std::sregex_iterator(); ++it) {
        found[static_cast<std::uint32_t>(std::stoul((*it)[1]))] = (*it)[2] == "uniform";
    }
    return {found.begin(), found.end()};
}

// Seconds from creating the pipeline of `wgsl` to the end of its first dispatch (one workgroup,
// every binding 4 KiB of zeros, so every loop of the kernel ends at once).
double cold_build_seconds(const WebGpuDevice& device, const std::string& label,
                          const std::string& wgsl) {
    std::vector<WebGpuBuffer<float>> storage;
    std::vector<pool::UniformGuard> uniforms;
    std::vector<WGPUBindGroupEntry> entries;
    for (const auto& [binding, uniform] : bindings_of(wgsl)) {
        if (uniform) {
            uniforms.push_back(expect(pool::uniform_record(device, std::array<std::uint32_t, 1024>{}),
                                      "uniform"));
            entries.push_back(pipeline::whole(binding, uniforms.back().buffer()));
        } else {
            storage.push_back(
                expect(device.alloc_zeroed_with_hint<float>(1024, PlacementHint::none()), "buffer"));
            entries.push_back(pipeline::whole(binding, storage.back().buffer));
        }
    }
    const auto start = Clock::now();
    auto kernel = expect(pipeline::build_pipeline(device, label, wgsl), "build");
    expect(pipeline::submit_compute_pass(device, kernel, label, entries, {1, 1}), "dispatch");
    wait_for(device, storage.front());
    return since(start);
}

struct Kernel {
    std::string label;
    std::string wgsl;
    std::vector<std::string> used_by;
};

// Every operation on a fresh device: first and second call; the kernels each first call built.
std::vector<Kernel> first_calls() {
    std::vector<Kernel> kernels;
    std::printf("%-24s %12s %12s  %s\n", "operation (fresh device)", "first call", "second call",
                "kernels built by the first call");
    for (const Operation& operation : operations()) {
        std::vector<double> first, second;
        std::vector<PipelineBuildLog::Build> built;
        for (int round = 0; round < kRounds; ++round) {
            const WebGpuDevice device = fresh_device();
            device.pipeline_builds().enable();
            auto start = Clock::now();
            operation.run(device);
            first.push_back(since(start));
            start = Clock::now();
            operation.run(device);
            second.push_back(since(start));
            built = device.pipeline_builds().builds();
        }
        std::string names;
        for (const auto& build : built) {
            names += build.label + " ";
            auto known = std::find_if(kernels.begin(), kernels.end(),
                                      [&](const Kernel& k) { return k.wgsl == build.wgsl; });
            if (known == kernels.end()) known = kernels.insert(kernels.end(), {build.label, build.wgsl, {}});
            known->used_by.emplace_back(operation.name);
        }
        std::printf("%-24s %10.3f s %9.2f ms  %s\n", operation.name, median(first),
                    median(second) * 1e3, names.c_str());
    }
    return kernels;
}

void kernel_table(const std::vector<Kernel>& kernels) {
    const WebGpuDevice device = fresh_device();
    const std::string ceiling = std::string(sgemm_uniform_a_16x8_wg16_wgsl);
    std::vector<std::vector<double>> samples(kernels.size());
    std::vector<double> ceiling_samples;
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t i = 0; i < kernels.size(); ++i)
            samples[i].push_back(cold_build_seconds(device, kernels[i].label, kernels[i].wgsl));
        ceiling_samples.push_back(cold_build_seconds(device, "ceiling-sgemm", ceiling));
    }
    const double peer = median(ceiling_samples);
    std::printf("\n%-36s %8s %12s %-28s %s\n", "kernel (cold build)", "WGSL", "build",
                "ceiling sgemm 16x8", "used by");
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        const double ours = median(samples[i]);
        std::string users;
        for (const std::string& user : kernels[i].used_by) users += user + "; ";
        std::printf("%-36s %7zuB %10.3f s %8.3f s ratio %6.3f   %s\n", kernels[i].label.c_str(),
                    kernels[i].wgsl.size(), ours, peer, ours / peer, users.c_str());
    }
}

// Writes each kernel's WGSL to `directory`/<label>-<n>.wgsl, for a look at what was timed.
void dump(const std::vector<Kernel>& kernels, const std::string& directory) {
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        const std::string path = directory + "/" + kernels[i].label + "-" + std::to_string(i) + ".wgsl";
        if (std::FILE* file = std::fopen(path.c_str(), "w")) {
            std::fwrite(kernels[i].wgsl.data(), 1, kernels[i].wgsl.size(), file);
            std::fclose(file);
        }
    }
}

}  // namespace

// `bench-webgpu-cold-build [directory]`: the tables; with a directory, the kernels' WGSL too.
int main(int argc, char** argv) {
    // Before the driver loads: every build below compiles from scratch.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    const std::vector<Kernel> kernels = first_calls();
    if (argc > 1) dump(kernels, argv[1]);
    kernel_table(kernels);
    return 0;
}
