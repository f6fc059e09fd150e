// The GPU linear algebra beside OpenBLAS and LAPACK on the same machine. lavapipe runs compute
// shaders on these same CPU cores, so the peer shows what the cores give the same work directly:
// the register-blocked matrix product (plain and with a transposed operand) and the batched
// product against sgemm, 20000 2 x 2 products in one pass against a host loop, the dot product
// and the L2 norm against sdot and snrm2, and the determinant (read-back, host elimination,
// upload) against single-threaded sgetrf of a copy (the host elimination is single-threaded too,
// and a threaded sgetrf of these small orders mostly measures its thread hand-offs). GPU figures
// are timed up to a trailing one-element read-back, which waits for every submitted launch;
// pipelines are warm (harness.hpp of bench/webgpu).
#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "ceiling.hpp"
#include "harness.hpp"
#include "tarvex_webgpu/application/linalg/map_reduction.hpp"
#include "tarvex_webgpu/application/linalg/matmul.hpp"
#include "tarvex_webgpu/application/linalg/rank_det.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"

namespace {

using namespace tarvex_webgpu;
using bench_webgpu::expect;
using bench_webgpu::gpu_seconds;
using bench_webgpu::host_seconds;
using bench_webgpu::random_values;

// `work` units per second (GFLOP/s, Gelem/s or matrices/s as `unit` says).
void report(const char* what, const char* size, double work, const char* unit, double ours,
            double peer, const char* peer_name) {
    const double ours_rate = work / ours, peer_rate = work / peer;
    std::printf("%-15s %-12s %10.3f %-9s %-9s %10.3f %-9s ratio %6.3f\n", what, size, ours_rate,
                unit, peer_name, peer_rate, unit, ours_rate / peer_rate);
}

WebGpuBuffer<float> upload(const WebGpuDevice& device, const std::vector<float>& host) {
    return expect(device.upload_with_hint<float>(host, PlacementHint::none()), "upload");
}

void bench_matmul(const WebGpuDevice& device) {
    for (const std::size_t n : {256U, 512U, 1024U}) {
        bench_webgpu::Rival ceiling(bench_webgpu::ceiling::sgemm(device, n));
        const std::vector<float> a = random_values(n * n), b = random_values(n * n);
        const WebGpuBuffer<float> a_dev = upload(device, a), b_dev = upload(device, b);
        const omnar::Layout<2> layout = *omnar::Layout<2>::c_contiguous({n, n});
        std::vector<float> c(n * n);
        const double ours = gpu_seconds(device, [&] {
            return linalg::matmul(device, {a_dev, layout}, {b_dev, layout});
        });
        const int order = static_cast<int>(n);
        const double peer = host_seconds([&] {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, order, order, order, 1.0F,
                        a.data(), order, b.data(), order, 0.0F, c.data(), order);
        });
        char size[32];
        std::snprintf(size, sizeof size, "%zux%zu", n, n);
        report("matmul", size, 2.0 * double(n) * double(n) * double(n) / 1e9, "GFLOP/s", ours, peer,
               "sgemm");
        ceiling.print(2.0 * double(n) * double(n) * double(n) / 1e9, ours, "GFLOP/s");
    }
    const std::size_t batches = 64, n = 64;
    const std::vector<float> a = random_values(batches * n * n), b = random_values(batches * n * n);
    const WebGpuBuffer<float> a_dev = upload(device, a), b_dev = upload(device, b);
    const omnar::Layout<3> layout = *omnar::Layout<3>::c_contiguous({batches, n, n});
    std::vector<float> c(batches * n * n);
    const double ours = gpu_seconds(device, [&] {
        return linalg::batched_matmul(device, {a_dev, layout}, {b_dev, layout});
    });
    const int order = static_cast<int>(n);
    const double peer = host_seconds([&] {
        for (std::size_t i = 0; i < batches; ++i) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, order, order, order, 1.0F,
                        a.data() + i * n * n, order, b.data() + i * n * n, order, 0.0F,
                        c.data() + i * n * n, order);
        }
    });
    report("batched matmul", "64x64x64", 2.0 * double(batches * n * n * n) / 1e9, "GFLOP/s", ours,
           peer, "sgemm");
}

// A transposed right operand goes through the general strided reads, not a copy.
void bench_transposed_matmul(const WebGpuDevice& device) {
    const std::size_t n = 512;
    const std::vector<float> a = random_values(n * n), b = random_values(n * n);
    const WebGpuBuffer<float> a_dev = upload(device, a), b_dev = upload(device, b);
    const auto stride = static_cast<std::int64_t>(n);
    const omnar::Layout<2> layout{{n, n}, {stride, 1}, 0}, transposed{{n, n}, {1, stride}, 0};
    std::vector<float> c(n * n);
    const double ours = gpu_seconds(device, [&] {
        return linalg::matmul(device, {a_dev, layout}, {b_dev, transposed});
    });
    const int order = static_cast<int>(n);
    const double peer = host_seconds([&] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, order, order, order, 1.0F, a.data(),
                    order, b.data(), order, 0.0F, c.data(), order);
    });
    report("matmul A B^T", "512x512", 2.0 * double(n) * double(n) * double(n) / 1e9, "GFLOP/s",
           ours, peer, "sgemm");
}

// Many tiny products: one pass for the whole batch against a host loop over the batch.
void bench_tiny_batches(const WebGpuDevice& device) {
    const std::size_t batches = 20000;
    const std::vector<float> a = random_values(batches * 4), b = random_values(batches * 4);
    const WebGpuBuffer<float> a_dev = upload(device, a), b_dev = upload(device, b);
    const omnar::Layout<3> layout = *omnar::Layout<3>::c_contiguous({batches, 2, 2});
    std::vector<float> c(batches * 4);
    const double ours = gpu_seconds(device, [&] {
        return linalg::batched_matmul(device, {a_dev, layout}, {b_dev, layout});
    });
    const double peer = host_seconds([&] {
        for (std::size_t i = 0; i < batches; ++i) {
            const float* x = a.data() + 4 * i;
            const float* y = b.data() + 4 * i;
            float* z = c.data() + 4 * i;
            z[0] = x[0] * y[0] + x[1] * y[2];
            z[1] = x[0] * y[1] + x[1] * y[3];
            z[2] = x[2] * y[0] + x[3] * y[2];
            z[3] = x[2] * y[1] + x[3] * y[3];
        }
    });
    report("batched matmul", "20000x2x2", double(batches), "matrix/s", ours, peer, "host loop");
}

void bench_map_reductions(const WebGpuDevice& device) {
    for (const int log2n : {20, 24}) {
        const std::size_t n = std::size_t{1} << log2n;
        bench_webgpu::Rival ceiling(
            bench_webgpu::ceiling::sum(device, n));  // reads n floats, as the norm does
        const std::vector<float> x = random_values(n), y = random_values(n);
        const WebGpuBuffer<float> x_dev = upload(device, x), y_dev = upload(device, y);
        const omnar::Layout<1> layout{{n}, {1}, 0};
        volatile float sink = 0.0F;
        char size[32];
        std::snprintf(size, sizeof size, "n=2^%d", log2n);
        const int count = static_cast<int>(n);
        const double dot_ours = gpu_seconds(device, [&] {
            return map_reduction::dot(device, {x_dev, layout}, {y_dev, layout});
        });
        const double dot_peer =
            host_seconds([&] { sink = cblas_sdot(count, x.data(), 1, y.data(), 1); });
        report("dot", size, double(n) / 1e9, "Gelem/s", dot_ours, dot_peer, "sdot");
        ceiling.print(double(n) / 1e9, dot_ours, "Gelem/s");
        const double nrm_ours = gpu_seconds(device, [&] {
            return map_reduction::norm_l2(device, DeviceView{x_dev, layout});
        });
        const double nrm_peer = host_seconds([&] { sink = cblas_snrm2(count, x.data(), 1); });
        report("norm l2", size, double(n) / 1e9, "Gelem/s", nrm_ours, nrm_peer, "snrm2");
        ceiling.print(double(n) / 1e9, nrm_ours, "Gelem/s");
    }
}

void bench_determinant(const WebGpuDevice& device) {
    for (const std::size_t n : {128U, 256U}) {
        const std::vector<float> a = random_values(n * n);
        const WebGpuBuffer<float> a_dev = upload(device, a);
        const omnar::Layout<2> layout = *omnar::Layout<2>::c_contiguous({n, n});
        const double ours = gpu_seconds(device, [&] {
            return linalg::determinant(device, {a_dev, layout});
        });
        std::vector<float> lu(n * n);
        std::vector<lapack_int> pivots(n);
        const auto order = static_cast<lapack_int>(n);
        const double peer = host_seconds([&] {
            std::copy(a.begin(), a.end(), lu.begin());
            LAPACKE_sgetrf(LAPACK_ROW_MAJOR, order, order, lu.data(), order, pivots.data());
        });
        char size[32];
        std::snprintf(size, sizeof size, "%zux%zu", n, n);
        report("det", size, 1.0, "matrix/s", ours, peer, "sgetrf");
    }
}

}  // namespace

int main() {
    const RequestedLimits limits;
    const WebGpuDevice device = expect(
        WebGpuDevice::try_default_with_features_and_limits("tarvex-bench-linalg", {}, limits.get()),
        "device");
    bench_matmul(device);
    bench_transposed_matmul(device);
    bench_tiny_batches(device);
    bench_map_reductions(device);
    openblas_set_num_threads(1);
    bench_determinant(device);
    return 0;
}
