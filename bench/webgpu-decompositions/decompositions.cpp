// The blocked GPU decompositions beside LAPACK on multi-threaded OpenBLAS (sgetrf, spotrf,
// sgeqrf) on the same machine. lavapipe runs the trailing updates on these same CPU cores, so the
// peer is what the cores give the same factorization directly. A GPU figure runs from the call
// to a one-element read-back of the result, which waits for every submitted update; pipelines
// are warm. Inputs: a diagonally dominant matrix for LU, an SPD one for Cholesky, a random one
// for QR.
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "tarvex_webgpu/application/blocked_cholesky.hpp"
#include "tarvex_webgpu/application/blocked_lu.hpp"
#include "tarvex_webgpu/application/blocked_qr.hpp"
#include "tarvex_webgpu/infrastructure/device.hpp"
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"

namespace {

using namespace tarvex_webgpu;
using Clock = std::chrono::steady_clock;

template <class T>
T expect(Result<T> result, const char* what) {
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", what, tarvex_core::to_string(result.error()).c_str());
        std::exit(1);
    }
    return std::move(*result);
}

// Best seconds of `run()` over `trials` runs after one warm-up.
double best_seconds(const std::function<void()>& run, int trials) {
    run();
    double best = 1e300;
    for (int trial = 0; trial < trials; ++trial) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void wait_for(const WebGpuDevice& device, const WebGpuBuffer<float>& buffer) {
    float first = 0.0F;
    if (auto read = device.stage_and_read<float>(buffer.buffer, 4, 4, std::span<float>(&first, 1)); !read) {
        std::fprintf(stderr, "read-back failed: %s\n", tarvex_core::to_string(read.error()).c_str());
        std::exit(1);
    }
}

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
            a[i * n + j] = a[j * n + i] = static_cast<float>(sum / double(n) + (i == j ? 1.0 : 0.0));
        }
    }
    return a;
}

void row(const char* name, std::size_t n, double ours, double peer) {
    std::printf("%-10s n=%-5zu ours %9.2f ms   OpenBLAS %9.2f ms   ratio ours/peer %7.2f\n", name, n, ours * 1e3,
                peer * 1e3, ours / peer);
}

}  // namespace

int main() {
    const RequestedLimits limits;
    const WebGpuDevice device =
        expect(WebGpuDevice::try_default_with_features_and_limits("tarvex-bench-device", {}, limits.get()), "device");
    const int trials = 3;
    for (const std::size_t n : {256UL, 512UL}) {
        const auto layout = omnar::Layout<2>{{n, n}, {static_cast<std::int64_t>(n), 1}, 0};
        const auto order = static_cast<lapack_int>(n);

        const std::vector<float> a_lu = dominant(n);
        const WebGpuBuffer<float> lu_input = expect(device.upload_with_hint<float>(a_lu, PlacementHint::none()), "upload");
        const double lu_ours = best_seconds([&] {
            wait_for(device, expect(decomposition::lu::lu_decompose_blocked(device, lu_input, layout), "LU").device);
        }, trials);
        std::vector<lapack_int> ipiv(n);
        const double lu_peer = best_seconds([&] {
            std::vector<float> work = a_lu;
            LAPACKE_sgetrf(LAPACK_ROW_MAJOR, order, order, work.data(), order, ipiv.data());
        }, trials);
        row("LU", n, lu_ours, lu_peer);

        const std::vector<float> a_spd = spd(n);
        const WebGpuBuffer<float> spd_input = expect(device.upload_with_hint<float>(a_spd, PlacementHint::none()), "upload");
        const double chol_ours = best_seconds([&] {
            wait_for(device,
                     expect(decomposition::cholesky::cholesky_decompose_blocked(device, spd_input, layout), "Cholesky").device);
        }, trials);
        const double chol_peer = best_seconds([&] {
            std::vector<float> work = a_spd;
            LAPACKE_spotrf(LAPACK_ROW_MAJOR, 'L', order, work.data(), order);
        }, trials);
        row("Cholesky", n, chol_ours, chol_peer);

        const std::vector<float> a_qr = random_matrix(n, 3);
        const WebGpuBuffer<float> qr_input = expect(device.upload_with_hint<float>(a_qr, PlacementHint::none()), "upload");
        const double qr_ours = best_seconds([&] {
            wait_for(device, expect(decomposition::qr::qr_decompose_blocked(device, qr_input, layout), "QR").device);
        }, trials);
        std::vector<float> tau(n);
        const double qr_peer = best_seconds([&] {
            std::vector<float> work = a_qr;
            LAPACKE_sgeqrf(LAPACK_ROW_MAJOR, order, order, work.data(), order, tau.data());
        }, trials);
        row("QR", n, qr_ours, qr_peer);
    }
    return 0;
}
