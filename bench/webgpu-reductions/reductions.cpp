// The reduction-shaped GPU operations beside a multi-threaded host peer on the same machine
// (lavapipe runs its compute shaders on these same CPU cores, so the peer is what the cores give
// the same work directly): the full sum against a oneTBB parallel_reduce, the axis sums against
// OpenBLAS sgemv with a vector of ones, the axis scan against oneTBB loops of std::inclusive_scan,
// and spmv against a oneTBB loop over the CSR rows. GPU figures are timed up to a trailing
// one-element read-back, which waits for every submitted launch; pipelines are warm. The full sum
// and the dot product also print the device's ceiling from the same run: a hand-tuned grid-stride
// sum (vec4 loads into four accumulators, one partial per workgroup, then one workgroup over the
// partials), which may add in any order and so bounds what an ordered tree can reach.
#include <cblas.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <random>
#include <vector>

#include "harness.hpp"
#include "omnar_ops/csr.hpp"
#include "tarvex_webgpu/application/axis_reduction.hpp"
#include "tarvex_webgpu/application/map_reduction.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/application/reduction.hpp"
#include "tarvex_webgpu/application/scan.hpp"
#include "tarvex_webgpu/application/sparse.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"

namespace {

using namespace tarvex_webgpu;
using namespace bench_webgpu;
namespace ops = tarvex_core::ops;
constexpr std::uint32_t kWidth = 256;

// Rates in input elements per second.
void report(const char* what, const char* size, double elements, double ours, double peer, const char* peer_name) {
    const double ours_rate = elements / ours / 1e9;
    const double peer_rate = elements / peer / 1e9;
    std::printf("%-12s %-14s %9.3f Gelem/s   %-14s %9.3f Gelem/s   ratio %6.3f\n", what, size, ours_rate, peer_name,
                peer_rate, ours_rate / peer_rate);
}

// The ceiling's grid-stride partial sums and its final pass, as the ceiling measures them.
constexpr const char* kGridStrideSum = R"wgsl(
@group(0) @binding(0) var<storage, read> x: array<vec4<f32>>;
@group(0) @binding(1) var<storage, read_write> partial: array<f32>;
var<workgroup> s: array<f32, WG>;
@compute @workgroup_size(WG)
fn main(@builtin(global_invocation_id) g: vec3<u32>, @builtin(local_invocation_id) l: vec3<u32>,
        @builtin(workgroup_id) wg: vec3<u32>, @builtin(num_workgroups) ng: vec3<u32>) {
    let T = ng.x * WGu; let n4 = arrayLength(&x);
    var acc0 = vec4<f32>(0.0); var acc1 = vec4<f32>(0.0); var acc2 = vec4<f32>(0.0); var acc3 = vec4<f32>(0.0);
    var i = g.x;
    for (; i + 3u * T < n4; i += 4u * T) { acc0 += x[i]; acc1 += x[i + T]; acc2 += x[i + 2u * T]; acc3 += x[i + 3u * T]; }
    for (; i < n4; i += T) { acc0 += x[i]; }
    let acc = acc0 + acc1 + acc2 + acc3;
    s[l.x] = acc.x + acc.y + acc.z + acc.w;
    workgroupBarrier();
    for (var h = WGu / 2u; h >= 1u; h = h / 2u) {
        if (l.x < h) { s[l.x] += s[l.x + h]; }
        workgroupBarrier();
    }
    if (l.x == 0u) { partial[wg.x] = s[0]; }
}
)wgsl";
constexpr const char* kGridStrideFinal = R"wgsl(
@group(0) @binding(0) var<storage, read> partial: array<f32>;
@group(0) @binding(1) var<storage, read_write> out: array<f32>;
var<workgroup> s: array<f32, 256>;
@compute @workgroup_size(256)
fn main(@builtin(local_invocation_id) l: vec3<u32>) {
    var acc = 0.0; let n = arrayLength(&partial);
    for (var i = l.x; i < n; i += 256u) { acc += partial[i]; }
    s[l.x] = acc;
    workgroupBarrier();
    for (var h = 128u; h >= 1u; h = h / 2u) {
        if (l.x < h) { s[l.x] += s[l.x + h]; }
        workgroupBarrier();
    }
    if (l.x == 0u) { out[0] = s[0]; }
}
)wgsl";

struct CeilingKernel {};

// Seconds per ceiling sum of `input` (n a multiple of 4): the best of the ceiling's workgroup
// shapes, each as one command buffer of the two passes.
double ceiling_sum_seconds(const WebGpuDevice& device, const WebGpuBuffer<float>& input) {
    std::string wgsl_final = kGridStrideFinal;
    const auto final_pass = expect(
        pipeline::cached_pipeline(device, pipeline::key_of<CeilingKernel>(0), "ceiling-final", [&] { return wgsl_final; }),
        "ceiling pipeline");
    const auto out = expect(device.alloc_zeroed_with_hint<float>(1, PlacementHint::none()), "alloc");
    double best = 1e300;
    for (const auto [wg, groups] : {std::pair{256U, 256U}, std::pair{64U, 512U}, std::pair{256U, 64U}, std::pair{64U, 128U}}) {
        std::string wgsl = kGridStrideSum;
        for (std::size_t at; (at = wgsl.find("WG")) != std::string::npos;) wgsl.replace(at, 2, std::to_string(wg));
        const auto pass = expect(
            pipeline::cached_pipeline(device, pipeline::key_of<CeilingKernel>(wg), "ceiling-sum", [&] { return wgsl; }),
            "ceiling pipeline");
        const auto partial = expect(device.alloc_zeroed_with_hint<float>(groups, PlacementHint::none()), "alloc");
        const WGPUBindGroupEntry first[] = {pipeline::whole(0, input.buffer), pipeline::whole(1, partial.buffer)};
        const WGPUBindGroupEntry second[] = {pipeline::whole(0, partial.buffer), pipeline::whole(1, out.buffer)};
        const auto first_group = expect(pipeline::create_bind_group(device, pass, "ceiling-sum", first), "bind");
        const auto second_group = expect(pipeline::create_bind_group(device, final_pass, "ceiling-final", second), "bind");
        best = std::min(best, gpu_seconds(device, [&]() -> Result<WebGpuBuffer<float>> {
            gpu::CommandEncoder encoder = pipeline::command_encoder(device, "ceiling");
            pipeline::encode_compute_pass(encoder.get(), pass.get(), first_group.get(), {groups, 1}, "ceiling-sum");
            pipeline::encode_compute_pass(encoder.get(), final_pass.get(), second_group.get(), {1, 1}, "ceiling-final");
            gpu::CommandBuffer commands = gpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
            WGPUCommandBuffer raw = commands.get();
            wgpuQueueSubmit(device.queue(), 1, &raw);
            return out;
        }));
    }
    return best;
}

// Bytes read per second.
void report_ceiling(const char* what, const char* size, double bytes, double ours, double ceiling) {
    std::printf("%-12s %-14s %9.2f GB/s      %-14s %9.2f GB/s      ratio %6.3f\n", what, size, bytes / ours / 1e9,
                "ceiling sum", bytes / ceiling / 1e9, ceiling / ours);
}

void bench_full_sum(const WebGpuDevice& device) {
    for (int log2n : {16, 20, 24}) {
        const std::size_t n = std::size_t{1} << log2n;
        const std::vector<float> host = random_values(n);
        const WebGpuBuffer<float> input = expect(device.upload_with_hint<float>(host, PlacementHint::none()), "upload");
        const double ours =
            gpu_seconds(device, [&] { return reduction::reduction_with_width<ops::SumOp>(device, input, kWidth); });
        volatile float sink = 0.0F;
        const double peer = host_seconds([&] {
            sink = tbb::parallel_reduce(
                tbb::blocked_range<std::size_t>(0, n), 0.0F,
                [&](const tbb::blocked_range<std::size_t>& r, float acc) {
                    return std::accumulate(host.begin() + r.begin(), host.begin() + r.end(), acc);
                },
                std::plus<float>());
        });
        char size[32];
        std::snprintf(size, sizeof size, "n=2^%d", log2n);
        report("sum", size, static_cast<double>(n), ours, peer, "tbb reduce");
        const double ceiling = ceiling_sum_seconds(device, input);
        report_ceiling("sum", size, static_cast<double>(n) * 4, ours, ceiling);

        // The dot product (a map-reduction) of the input with itself, against the same ceiling.
        const omnar::Layout<1> layout{{n}, {1}, 0};
        const double dot = gpu_seconds(device, [&] { return map_reduction::dot(device, input, layout, input, layout); });
        const double peer_dot = host_seconds([&] { sink = cblas_sdot(static_cast<int>(n), host.data(), 1, host.data(), 1); });
        report("dot", size, static_cast<double>(n), dot, peer_dot, "sdot");
        report_ceiling("dot", size, static_cast<double>(n) * 4, dot, ceiling);
    }
}

void bench_axis(const WebGpuDevice& device) {
    for (std::size_t side : {1024, 4096}) {
        const std::size_t n = side * side;
        const std::vector<float> host = random_values(n);
        const WebGpuBuffer<float> input = expect(device.upload_with_hint<float>(host, PlacementHint::none()), "upload");
        const omnar::Layout<2> layout = *omnar::Layout<2>::c_contiguous({side, side});
        const std::vector<float> ones(side, 1.0F);
        std::vector<float> sums(side);
        char size[32];
        std::snprintf(size, sizeof size, "%zux%zu", side, side);
        const int m = static_cast<int>(side);
        const double ceiling = ceiling_sum_seconds(device, input);
        for (std::size_t axis : {0, 1}) {
            const double ours = gpu_seconds(
                device, [&] { return reduction::reduce_axis<ops::SumOp>(device, input, layout, axis, kWidth); });
            const double peer = host_seconds([&] {
                cblas_sgemv(CblasRowMajor, axis == 0 ? CblasTrans : CblasNoTrans, m, m, 1.0F, host.data(), m, ones.data(),
                            1, 0.0F, sums.data(), 1);
            });
            report(axis == 0 ? "sum axis 0" : "sum axis 1", size, static_cast<double>(n), ours, peer, "sgemv");
            report_ceiling(axis == 0 ? "sum axis 0" : "sum axis 1", size, static_cast<double>(n) * 4, ours, ceiling);
        }
        std::vector<float> scanned(n);
        for (std::size_t axis : {0, 1}) {
            const double ours = gpu_seconds(
                device, [&] { return scan::scan_axis<ops::CumSumOp>(device, input, layout, axis, false, kWidth); });
            const double peer = host_seconds([&] {
                if (axis == 1) {
                    tbb::parallel_for(std::size_t{0}, side, [&](std::size_t r) {
                        const auto row = host.begin() + static_cast<std::ptrdiff_t>(r * side);
                        std::inclusive_scan(row, row + static_cast<std::ptrdiff_t>(side), scanned.begin() + r * side);
                    });
                } else {
                    // Bands of 64 columns, walked down the rows.
                    tbb::parallel_for(std::size_t{0}, side / 64, [&](std::size_t band) {
                        const std::size_t c0 = band * 64;
                        std::copy_n(host.begin() + c0, 64, scanned.begin() + c0);
                        for (std::size_t r = 1; r < side; ++r) {
                            for (std::size_t c = c0; c < c0 + 64; ++c) {
                                scanned[r * side + c] = scanned[(r - 1) * side + c] + host[r * side + c];
                            }
                        }
                    });
                }
            });
            report(axis == 0 ? "cumsum axis 0" : "cumsum axis 1", size, static_cast<double>(n), ours, peer, "tbb scan");
        }
    }
}

void bench_spmv(const WebGpuDevice& device) {
    const std::size_t rows = std::size_t{1} << 18, cols = rows, per_row = 16;
    std::mt19937 gen(11);
    std::uniform_int_distribution<std::uint64_t> column(0, cols - 1);
    std::vector<float> values;
    std::vector<std::uint64_t> col_indices, row_ptr{0};
    for (std::size_t r = 0; r < rows; ++r) {
        std::vector<std::uint64_t> picked(per_row);
        for (auto& c : picked) c = column(gen);
        std::sort(picked.begin(), picked.end());
        picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
        for (std::uint64_t c : picked) {
            col_indices.push_back(c);
            values.push_back(0.5F);
        }
        row_ptr.push_back(col_indices.size());
    }
    const omnar_ops::CsrMatrix host =
        *omnar_ops::CsrMatrix::from_parts(values, col_indices, row_ptr, rows, cols);
    const sparse::GpuCsrMatrix matrix = expect(sparse::GpuCsrMatrix::from_cpu(device, host), "from_cpu");
    const std::vector<float> x = random_values(cols);
    const WebGpuBuffer<float> x_dev = expect(device.upload_with_hint<float>(x, PlacementHint::none()), "upload");
    std::vector<float> y(rows);
    const double ours = gpu_seconds(device, [&] { return sparse::spmv::spmv(device, matrix, x_dev); });
    const double peer = host_seconds([&] {
        tbb::parallel_for(std::size_t{0}, rows, [&](std::size_t r) {
            float acc = 0.0F;
            for (std::uint64_t k = host.row_ptr[r]; k < host.row_ptr[r + 1]; ++k) {
                acc += host.values[k] * x[host.col_indices[k]];
            }
            y[r] = acc;
        });
    });
    char size[48];
    std::snprintf(size, sizeof size, "2^18 rows");
    report("spmv (nnz)", size, static_cast<double>(host.values.size()), ours, peer, "tbb rows");
}

}  // namespace

int main() {
    const RequestedLimits limits;
    const WebGpuDevice device =
        expect(WebGpuDevice::try_default_with_features_and_limits("tarvex-bench", {}, limits.get()), "device acquisition");
    if (device.adapter_info()) {
        std::printf("adapter: %s (%s)\n", device.adapter_info()->device.c_str(), device.adapter_info()->description.c_str());
    }
    bench_full_sum(device);
    bench_axis(device);
    bench_spmv(device);
    return 0;
}
