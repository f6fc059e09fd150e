// The blocked GPU decompositions beside LAPACK on single-threaded OpenBLAS (sgetrf, spotrf,
// sgeqrf) on the same machine. The peer runs on one thread because its multi-threaded figure
// swings by orders of magnitude when other work shares the cores; one core's figure is stable. A
// GPU figure runs from the call to a one-element read-back of the result, which waits for every
// submitted update; pipelines are warm. Both sides are timed by the shared harness
// (bench/webgpu/harness.hpp). Inputs: a diagonally dominant matrix for LU, an SPD one for Cholesky,
// a random one for QR.
#include <lapacke.h>

#include <cstdio>
#include <random>
#include <vector>

#include "ceiling.hpp"
#include "harness.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_cholesky.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_lu.hpp"
#include "tarvex_webgpu/application/decomposition/blocked_qr.hpp"
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"

// OpenBLAS's own control of its thread pool; it must run before the first LAPACK call.
extern "C" void openblas_set_num_threads(int threads);
extern "C" int openblas_get_num_threads();

namespace {

using namespace tarvex_webgpu;
using bench_webgpu::expect;
using bench_webgpu::host_seconds;
using bench_webgpu::wait_for;

std::vector<float> random_matrix(std::size_t n, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(-1.0F, 1.0F);
    std::vector<float> a(n * n);
    for (float& x : a) x = value(engine);
    return a;
}

std::vector<float> dominant(std::size_t n) {
    std::vector<float> a = random_matrix(n, 1);
    for (std::size_t i = 0; i < n; ++i) a[i * n + i] += static_cast<float>(n);
    return a;
}

// B·Bᵀ/n + I, in float with a double accumulator.
std::vector<float> spd(std::size_t n) {
    const std::vector<float> b = random_matrix(n, 2);
    std::vector<float> a(n * n);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (std::size_t l = 0; l < n; ++l) sum += double(b[i * n + l]) * b[j * n + l];
            a[i * n + j] = a[j * n + i] =
                static_cast<float>(sum / double(n) + (i == j ? 1.0 : 0.0));
        }
    }
    return a;
}

void row(const char* name, std::size_t n, double ours, double peer) {
    std::printf(
        "%-10s n=%-5zu ours %9.2f ms   OpenBLAS (1 thread) %9.2f ms   ratio ours/peer %7.2f\n",
        name, n, ours * 1e3, peer * 1e3, ours / peer);
}

}  // namespace

int main() {
    openblas_set_num_threads(1);
    std::printf("OpenBLAS threads: %d\n", openblas_get_num_threads());
    const RequestedLimits limits;
    const WebGpuDevice device = expect(
        WebGpuDevice::try_default_with_features_and_limits("tarvex-bench-device", {}, limits.get()),
        "device");
    for (const std::size_t n : {128UL, 256UL, 512UL}) {
        const auto layout = omnar::Layout<2>{{n, n}, {static_cast<std::int64_t>(n), 1}, 0};
        const auto order = static_cast<lapack_int>(n);
        // Yardstick: the ceiling's SGEMM of order n beside ours at the factorization's usual flop
        // count.
        bench_webgpu::Rival ceiling(bench_webgpu::ceiling::sgemm(device, n));
        const double sgemm_gflop = 2.0 * double(n) * double(n) * double(n) / 1e9;

        const std::vector<float> a_lu = dominant(n);
        const WebGpuBuffer<float> lu_input =
            expect(device.upload_with_hint<float>(a_lu, PlacementHint::none()), "upload");
        const double lu_ours = host_seconds([&] {
            wait_for(
                device,
                expect(decomposition::lu::lu_decompose_blocked(device, {lu_input, layout}), "LU")
                    .device);
        });
        std::vector<lapack_int> ipiv(n);
        const double lu_peer = host_seconds([&] {
            std::vector<float> work = a_lu;
            LAPACKE_sgetrf(LAPACK_ROW_MAJOR, order, order, work.data(), order, ipiv.data());
        });
        row("LU", n, lu_ours, lu_peer);
        ceiling.print(sgemm_gflop, sgemm_gflop / 3, lu_ours, "GFLOP/s");

        const std::vector<float> a_spd = spd(n);
        const WebGpuBuffer<float> spd_input =
            expect(device.upload_with_hint<float>(a_spd, PlacementHint::none()), "upload");
        const double chol_ours = host_seconds([&] {
            wait_for(device, expect(decomposition::cholesky::cholesky_decompose_blocked(
                                        device, {spd_input, layout}),
                                    "Cholesky")
                                 .device);
        });
        const double chol_peer = host_seconds([&] {
            std::vector<float> work = a_spd;
            LAPACKE_spotrf(LAPACK_ROW_MAJOR, 'L', order, work.data(), order);
        });
        row("Cholesky", n, chol_ours, chol_peer);
        ceiling.print(sgemm_gflop, sgemm_gflop / 6, chol_ours, "GFLOP/s");

        const std::vector<float> a_qr = random_matrix(n, 3);
        const WebGpuBuffer<float> qr_input =
            expect(device.upload_with_hint<float>(a_qr, PlacementHint::none()), "upload");
        const double qr_ours = host_seconds([&] {
            wait_for(
                device,
                expect(decomposition::qr::qr_decompose_blocked(device, {qr_input, layout}), "QR")
                    .device);
        });
        std::vector<float> tau(n);
        const double qr_peer = host_seconds([&] {
            std::vector<float> work = a_qr;
            LAPACKE_sgeqrf(LAPACK_ROW_MAJOR, order, order, work.data(), order, tau.data());
        });
        row("QR", n, qr_ours, qr_peer);
        ceiling.print(sgemm_gflop, sgemm_gflop * 2 / 3, qr_ours, "GFLOP/s");
    }
    return 0;
}
