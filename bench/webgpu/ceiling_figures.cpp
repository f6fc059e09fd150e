// The device's ceiling alone, at the sizes and in the units it was first measured with (SGEMM of
// order 512 and 1024, the sum and a + b of 2^24 floats, the tiny operation, the 1M-float round
// trip), so the port of its kernels onto our launch path can be checked against those figures.
// Each figure is the median of interleaved rounds of the variants that fit; the best is shown.
#include <cstdio>
#include <string>

#include "ceiling.hpp"
#include "harness.hpp"
#include "tarvex_webgpu/infrastructure/requested_limits.hpp"

namespace {

using namespace bench_webgpu;

// The best variant's rate (`work` units per repetition) and its time per repetition in `ms_scale`.
void line(const char* what, ceiling::Variants variants, double work, const char* unit) {
    Rival rival(std::move(variants));
    const auto [name, seconds] = rival.best();
    std::printf("%-22s ceiling [%-32s] %10.3f %-8s (%.3f ms)\n", what, name.c_str(), work / seconds,
                unit, seconds * 1e3);
}

}  // namespace

int main() {
    const tarvex_webgpu::RequestedLimits limits;
    const WebGpuDevice device = expect(WebGpuDevice::try_default_with_features_and_limits(
                                           "tarvex-bench-ceiling", {}, limits.get()),
                                       "device acquisition");
    for (const std::size_t n : {512U, 1024U}) {
        const std::string what = "SGEMM n=" + std::to_string(n);
        line(what.c_str(), ceiling::sgemm(device, n), 2.0 * double(n) * double(n) * double(n) / 1e9,
             "GFLOP/s");
    }
    const std::size_t n = std::size_t{1} << 24;
    line("sum 2^24", ceiling::sum(device, n), double(n) * 4 / 1e9, "GB/s");
    line("a + b 2^24", ceiling::add(device, n), 3 * double(n) * 4 / 1e9, "GB/s");
    line("tiny: dispatch+read", ceiling::tiny_round_trip(device), 1e-3, "kop/s");
    line("tiny: pipelined", ceiling::tiny_pipelined(device), 1e-3, "kop/s");
    line("round trip 2^20", ceiling::round_trip(device, random_values(std::size_t{1} << 20)), 1.0,
         "trips/s");
    return 0;
}
