// What the WebGPU benchmarks share: failing loudly, the best-of-three timing of a repeated
// action, and GPU timings taken up to a trailing one-element read-back (which waits for every
// launch submitted before it) beside host timings of the peer's work.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <vector>
#include <span>
#include <type_traits>

#include "tarvex_webgpu/infrastructure/device.hpp"

namespace bench_webgpu {

using tarvex_webgpu::Result;
using tarvex_webgpu::WebGpuBuffer;
using tarvex_webgpu::WebGpuDevice;

template <class T>
T expect(Result<T> result, const char* what) {
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", what, tarvex_core::to_string(result.error()).c_str());
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Best seconds per repetition of `run(reps)` over three trials, reps grown until a trial lasts
// at least 50 ms.
inline double seconds_per_rep(const std::function<void(int)>& run) {
    using Clock = std::chrono::steady_clock;
    int reps = 1;
    for (;;) {
        const auto start = Clock::now();
        run(reps);
        if (std::chrono::duration<double>(Clock::now() - start).count() >= 0.05 || reps >= (1 << 20)) break;
        reps *= 2;
    }
    double best = 1e300;
    for (int trial = 0; trial < 3; ++trial) {
        const auto start = Clock::now();
        run(reps);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / reps);
    }
    return best;
}

// Waits for every launch submitted so far by reading back one element of `buffer`.
inline void wait_for(const WebGpuDevice& device, const WebGpuBuffer<float>& buffer) {
    float last = 0.0F;
    expect(device.stage_and_read<float>(buffer.buffer, 4, 4, std::span<float>(&last, 1)), "read-back");
}

// Seconds per `launch` with warm pipelines: launches back to back, one read-back at the end.
inline double gpu_seconds(const WebGpuDevice& device, const std::function<Result<WebGpuBuffer<float>>()>& launch) {
    wait_for(device, expect(launch(), "warm-up"));
    return seconds_per_rep([&](int reps) {
        WebGpuBuffer<float> out;
        for (int r = 0; r < reps; ++r) out = expect(launch(), "launch");
        wait_for(device, out);
    });
}

// Seconds per run of the peer's `work`, after one warm-up run.
inline double host_seconds(const std::function<void()>& work) {
    work();
    return seconds_per_rep([&](int reps) {
        for (int r = 0; r < reps; ++r) work();
    });
}

// Reproducible operands: n values uniform in [-1, 1) from a fixed seed.
inline std::vector<float> random_values(std::size_t n) {
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(-1.0F, 1.0F);
    std::vector<float> values(n);
    for (float& v : values) v = dist(gen);
    return values;
}

}  // namespace bench_webgpu
