// What the WebGPU benchmarks share: failing loudly, the timing of a repeated action as the
// median of interleaved rounds, GPU timings taken up to a trailing one-element read-back (which
// waits for every launch submitted before it) beside host timings of the peer's work, and the
// `Rival`: the device's ceiling (ceiling.hpp) timed in the same rounds as ours.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tarvex_webgpu/infrastructure/device.hpp"

namespace bench_webgpu {

using tarvex_webgpu::Result;
using tarvex_webgpu::WebGpuBuffer;
using tarvex_webgpu::WebGpuDevice;

template <class T>
T expect(Result<T> result, const char* what) {
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", what,
                     tarvex_core::to_string(result.error()).c_str());
        std::exit(1);
    }
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// An action timed as a whole: `run(reps)` repeats it reps times (and waits, for GPU work).
using Timed = std::function<void(int reps)>;

inline double seconds_of(const Timed& run, int reps) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    run(reps);
    return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

// Repetitions per round: doubled until one round lasts at least 50 ms.
inline int calibrated_reps(const Timed& run) {
    int reps = 1;
    while (seconds_of(run, reps) * reps < 0.05 && reps < (1 << 20)) reps *= 2;
    return reps;
}

inline double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t mid = samples.size() / 2;
    return samples.size() % 2 != 0 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

// Machine load comes and goes (the machine is shared): a figure is the median of this many rounds.
inline constexpr int kRounds = 5;

// A contender timed in the same rounds as ours: while a Rival lives, every round of
// `seconds_per_rep` (so of gpu_seconds and host_seconds too) is followed by one round of each of
// its variants, so both sides see the same load; its figure is the best variant's median. Rivals
// nest: only the innermost one runs.
class Rival {
public:
    struct Variant {
        std::string name;
        Timed run;
    };

    explicit Rival(std::vector<Variant> variants) : outer_(innermost()) {
        if (variants.empty()) {
            std::fprintf(stderr, "a rival needs at least one variant\n");
            std::exit(1);
        }
        for (Variant& variant : variants) {
            variant.run(1);  // warm
            const int reps = calibrated_reps(variant.run);
            entries_.push_back({std::move(variant), reps, {}});
        }
        innermost() = this;
    }
    ~Rival() { innermost() = outer_; }
    Rival(const Rival&) = delete;
    Rival& operator=(const Rival&) = delete;

    static Rival*& innermost() {
        static Rival* rival = nullptr;
        return rival;
    }

    void round() {
        for (Entry& entry : entries_)
            entry.samples.push_back(seconds_of(entry.variant.run, entry.reps));
    }

    // The variant with the lowest median and that median, in seconds per repetition. A Rival
    // that no round of ours ran beside is timed alone first.
    std::pair<std::string, double> best() {
        if (entries_.front().samples.empty()) {
            for (int r = 0; r < kRounds; ++r) round();
        }
        const Entry& best = *std::min_element(
            entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return median(a.samples) < median(b.samples); });
        return {best.variant.name, median(best.samples)};
    }

    // One line under our row: the best variant's rate for `ceiling_work` units per repetition, and
    // ours (`ours_work` units in `ours_seconds`) as a fraction of it.
    void print(double ceiling_work, double ours_work, double ours_seconds, const char* unit) {
        const auto [name, seconds] = best();
        const double ceiling_rate = ceiling_work / seconds, ours_rate = ours_work / ours_seconds;
        std::printf("    ceiling [%-32s] %10.3f %-8s ours %10.3f %-8s ours/ceiling %6.3f\n",
                    name.c_str(), ceiling_rate, unit, ours_rate, unit, ours_rate / ceiling_rate);
    }
    void print(double work, double ours_seconds, const char* unit) {
        print(work, work, ours_seconds, unit);
    }

private:
    struct Entry {
        Variant variant;
        int reps;
        std::vector<double> samples;
    };

    Rival* outer_;
    std::vector<Entry> entries_;
};

// Median seconds per repetition of `run(reps)` over kRounds rounds, reps calibrated first; a live
// Rival runs one round after each of ours.
inline double seconds_per_rep(const Timed& run) {
    const int reps = calibrated_reps(run);
    std::vector<double> samples;
    for (int r = 0; r < kRounds; ++r) {
        samples.push_back(seconds_of(run, reps));
        if (Rival* rival = Rival::innermost()) rival->round();
    }
    return median(samples);
}

// Waits for every launch submitted so far by reading back one element of `buffer`.
inline void wait_for(const WebGpuDevice& device, const WebGpuBuffer<float>& buffer) {
    float last = 0.0F;
    expect(device.stage_and_read<float>(buffer.buffer, 4, 4, std::span<float>(&last, 1)),
           "read-back");
}

// Seconds per `launch` with warm pipelines: launches back to back, one read-back at the end.
inline double gpu_seconds(const WebGpuDevice& device,
                          const std::function<Result<WebGpuBuffer<float>>()>& launch) {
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
