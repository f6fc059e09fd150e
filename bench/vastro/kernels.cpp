// Single-thread throughput of the SIMD kernels, each instance the machine supports called
// directly, against OpenBLAS restricted to one thread in the same process, and the machine's
// measured vector FMA peak. Prints GFLOP/s, GB/s and ratios; asserts nothing.
#include "vastro_simd_portable/kernels.hpp"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "peak.hpp"
#include "vastro_simd_avx2/entries.hpp"
#include "vastro_simd_avx512/entries.hpp"
#include "vastro_simd_dispatch/features.hpp"

// The lane types name which instruction set the peak probe runs; they are complete only in
// the probes' own translation units.
namespace vastro_simd_avx2 {
struct Avx2;
}
namespace vastro_simd_avx512 {
struct Avx512;
}

namespace {

namespace dispatch = vastro_simd_dispatch;

// One row of the comparison table. The pointer types are taken from the AVX2 entry points, so an
// instance fits here only if its five functions have exactly those signatures; a mismatch fails to
// compile in instances().
struct Instance {
    const char* name;
    // Floats per vector register. bench_gemm also uses the value 4 to recognise the portable
    // instance, so another instance with four lanes would inherit its size limit.
    std::size_t lanes;
    // The pointers below are filled in whatever the processor is, so this flag must be tested
    // before any of them is called; an unsupported instruction would end the process.
    bool supported;
    decltype(&vastro_simd_avx2::dispatch_dot_avx2_fma) dot;
    decltype(&vastro_simd_avx2::dispatch_axpy_avx2_fma) axpy;
    decltype(&vastro_simd_avx2::dispatch_gemv_strided_avx2_fma) gemv;
    decltype(&vastro_simd_avx2::dispatch_gemv_transpose_strided_avx2_fma) gemv_t;
    decltype(&vastro_simd_avx2::dispatch_tiled_gemm_avx2_fma) gemm;
};

std::vector<Instance> instances() {
    using P = vastro_simd_portable::Scalar;
    namespace core = vastro_simd_core;
    // Lists the instances widest first, which is also the order of the printed lines. The AVX2 row
    // needs both the AVX2 and the FMA bit, because its kernels use both extensions and the
    // processor reports them separately.
    const dispatch::FeatureWord f = dispatch::processor_features();
    return {
        {"avx512f", 16, (f & dispatch::kAvx512f) != 0, vastro_simd_avx512::dispatch_dot_avx512f,
         vastro_simd_avx512::dispatch_axpy_avx512f,
         vastro_simd_avx512::dispatch_gemv_strided_avx512f,
         vastro_simd_avx512::dispatch_gemv_transpose_strided_avx512f,
         vastro_simd_avx512::dispatch_tiled_gemm_avx512f},
        {"avx2_fma", 8, (f & dispatch::kAvx2) != 0 && (f & dispatch::kFma) != 0,
         vastro_simd_avx2::dispatch_dot_avx2_fma, vastro_simd_avx2::dispatch_axpy_avx2_fma,
         vastro_simd_avx2::dispatch_gemv_strided_avx2_fma,
         vastro_simd_avx2::dispatch_gemv_transpose_strided_avx2_fma,
         vastro_simd_avx2::dispatch_tiled_gemm_avx2_fma},
        {"portable", 4, true, core::dispatch_dot_kernel<P>, core::dispatch_axpy_kernel<P>,
         core::dispatch_gemv_strided_kernel<P>, core::dispatch_gemv_transpose_strided_kernel<P>,
         core::dispatch_tiled_gemm_kernel<P>},
    };
}

// Fastest of several runs, repeated until about `budget` seconds have passed.
double best_seconds(const std::function<void()>& run, double budget = 0.15) {
    // An untimed first call brings code and data into the caches, so the timed runs do not pay for
    // it.
    run();
    double best = 1e30, total = 0;
    // At least three runs are timed, then more until their sum reaches the budget. With 0.15 s, a
    // 100 ms run is timed three times and a 1 ms run about 150 times.
    for (int reps = 0; reps < 3 || total < budget; ++reps) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, t);
        total += t;
        // Caps very short kernels: the break comes after the 2002nd timed run, so a 1 us call ends
        // after about 2 ms instead of 150,000 repetitions.
        if (reps > 2000) break;
    }
    return best;
}

std::vector<float> random_floats(std::size_t count) {
    // The fixed seed makes each call start the same sequence, so inputs repeat from run to run and
    // two vectors of equal length start out with equal contents.
    std::mt19937 engine(42);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (float& v : out) v = value(engine);
    return out;
}

// Written once by main before the first benchmark. report divides by it, so a report made earlier
// would have no meaningful percentage.
double peak_gflops = 0;

// Operations and memory traffic of a single kernel call, to be divided by the seconds of a single
// call.
struct Work {
    double flops;
    double bytes;
};

// One line per instance: our figure, OpenBLAS's, and the ratio.
void report(const std::string& kernel, const std::string& shape, Work work, double ours,
            double theirs, const char* instance) {
    // Work over seconds, scaled to 1e9. For example, sdot with n=2048 does 4096 flops, so 100 ns
    // per call gives 40.96 GFLOP/s. Both sides do the same work, so the ratio of times printed
    // below equals the ratio of rates.
    const double gflops = work.flops / ours * 1e-9;
    const double peer = work.flops / theirs * 1e-9;
    std::printf("%-7s %-16s %-9s %8.2f GFLOP/s %8.2f GB/s | openblas %8.2f GFLOP/s | ratio %5.2f"
                " | %5.1f%% of peak\n",
                kernel.c_str(), shape.c_str(), instance, gflops, work.bytes / ours * 1e-9, peer,
                theirs / ours, 100.0 * gflops / peak_gflops);
}

void bench_vector(const std::vector<Instance>& all) {
    // Each float takes 4 bytes, so a vector is 8 KiB, 128 KiB or 32 MiB, and each kernel touches
    // two of them. The level names are labels for these sizes; nothing here checks them against
    // the machine's caches.
    const std::pair<const char*, std::size_t> sizes[] = {
        {"L1", 2048}, {"L2", 32768}, {"memory", std::size_t{8} << 20}};
    for (const auto& [level, n] : sizes) {
        const auto x = random_floats(n);
        auto y = random_floats(n);
        const std::string shape = std::string(level) + " n=" + std::to_string(n);
        // Collects the dot products so that they count as used; the comparison after the loop
        // reads the total, which keeps the compiler from dropping the calls.
        float sink = 0;
        const double peer_dot = best_seconds(
            [&] { sink += cblas_sdot(static_cast<int>(n), x.data(), 1, y.data(), 1); });
        // axpy updates y in place on every repetition. The tiny factor keeps y almost unchanged:
        // about 2000 calls of 1e-7 times a value below one in magnitude move an element by roughly
        // 2e-4 at most.
        const double peer_axpy = best_seconds(
            [&] { cblas_saxpy(static_cast<int>(n), 1e-7f, x.data(), 1, y.data(), 1); });
        for (const auto& instance : all) {
            if (!instance.supported) continue;
            const double dot = best_seconds([&] { sink += instance.dot(x, y).value(); });
            // One multiply and one add per element; dot reads two floats (8 bytes), while axpy
            // reads two and writes one (12 bytes).
            report("sdot", shape, {2.0 * n, 8.0 * n}, dot, peer_dot, instance.name);
            const double axpy = best_seconds([&] { (void)instance.axpy(x, y, 1e-7f); });
            report("saxpy", shape, {2.0 * n, 12.0 * n}, axpy, peer_axpy, instance.name);
        }
        if (sink == 12345.0f) std::puts("");
    }
}

void bench_gemv(const std::vector<Instance>& all) {
    // The matrix dominates the footprint: 64^2 floats are 16 KiB, 256^2 are 256 KiB and 4096^2 are
    // 64 MiB.
    const std::pair<const char*, std::size_t> sizes[] = {{"L1", 64}, {"L2", 256}, {"memory", 4096}};
    for (const auto& [level, side] : sizes) {
        const std::size_t rows = side, cols = side;
        const auto a = random_floats(rows * cols);
        const auto x = random_floats(side);
        auto y = random_floats(side);
        const std::string shape = std::string(level) + " " + std::to_string(side) + "^2";
        // Only the matrix is counted as traffic, since the vectors are small beside it. Side 64
        // gives 8192 flops and 16384 bytes, and the transposed product has the same counts.
        const Work work{2.0 * rows * cols, 4.0 * rows * cols};
        const int r = static_cast<int>(rows), c = static_cast<int>(cols);
        const double peer = best_seconds([&] {
            cblas_sgemv(CblasRowMajor, CblasNoTrans, r, c, 1.0f, a.data(), c, x.data(), 1, 1e-7f,
                        y.data(), 1);
        });
        // Rows and columns still describe the stored matrix, and the leading dimension stays c;
        // only the operation is transposed. The square shape lets the same x and y serve both
        // directions.
        const double peer_t = best_seconds([&] {
            cblas_sgemv(CblasRowMajor, CblasTrans, r, c, 1.0f, a.data(), c, x.data(), 1, 1e-7f,
                        y.data(), 1);
        });
        for (const auto& instance : all) {
            if (!instance.supported) continue;
            report("sgemv", shape, work,
                   best_seconds([&] { (void)instance.gemv(a, x, y, rows, cols, cols); }), peer,
                   instance.name);
            report("sgemv_t", shape, work,
                   best_seconds([&] { (void)instance.gemv_t(a, x, y, rows, cols, cols); }), peer_t,
                   instance.name);
        }
    }
}

void bench_gemm(const std::vector<Instance>& all) {
    struct Shape {
        std::size_t m, n, k;
    };
    // Squares; the 32-row blocks the host matrix product hands over; a product under the
    // 16-row tiling threshold; a narrow one.
    const Shape shapes[] = {{256, 256, 256},  {512, 512, 512}, {1024, 1024, 1024}, {32, 512, 512},
                            {32, 1024, 1024}, {8, 1024, 1024}, {2048, 64, 256}};
    for (const auto& [m, n, k] : shapes) {
        const auto a = random_floats(m * k);
        const auto b = random_floats(k * n);
        auto c = random_floats(m * n);
        const std::string shape =
            std::to_string(m) + "x" + std::to_string(n) + "x" + std::to_string(k);
        // A and B are read once and C is both read and written, hence the factor 2 on m * n. For
        // 256x256x256 this is 33,554,432 flops and 1,048,576 bytes.
        const Work work{2.0 * m * n * k, 4.0 * (m * k + k * n + 2 * m * n)};
        const double peer = best_seconds([&] {
            // In row-major order the leading dimensions are row lengths: k for A, n for B and C.
            // The final factor of 1 adds to C, so C is read as well as written, and it keeps
            // accumulating over the repetitions.
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(m),
                        static_cast<int>(n), static_cast<int>(k), 1.0f, a.data(),
                        static_cast<int>(k), b.data(), static_cast<int>(n), 1.0f, c.data(),
                        static_cast<int>(n));
        });
        for (const auto& instance : all) {
            if (!instance.supported) continue;
            // The limit is 268,435,456 multiply-adds. Of the shapes above only 1024x1024x1024
            // (2^30) exceeds it; 512x512x512 (2^27) still runs.
            if (instance.lanes == 4 && m * n * k > (std::size_t{1} << 28)) continue;  // too slow
            report("sgemm", shape, work,
                   best_seconds([&] { (void)instance.gemm(a, b, c, m, n, k); }), peer,
                   instance.name);
        }
    }
}

// The core clock under load, from a chain of dependent one-cycle integer additions (the
// nominal frequency /proc/cpuinfo shows can be far from it in a virtual machine).
double measured_clock_hz() {
    constexpr std::uint64_t kRounds = 50'000'000;
    std::uint64_t x = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < kRounds; ++i) {
        // Each add needs the result of the one before, so the chain advances one add per cycle
        // however wide the core is. The volatile asm stops the compiler from folding the additions
        // into one.
        __asm__ volatile("add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                         "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                         : "+r"(x));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The factor 10 must match the number of adds in the asm block. 500 million adds in 0.125 s
    // would mean 4 GHz.
    return 10.0 * kRounds / seconds;
}

double cpuinfo_mhz() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // Finding the text at position 0 is a prefix test. The first match wins, so this is the
        // figure of the first processor listed; without a match, or without the file, the result
        // is 0.
        if (line.rfind("cpu MHz", 0) == 0) return std::stod(line.substr(line.find(':') + 1));
    }
    return 0;
}

std::string cpu_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // The offset of 2 skips the colon and the space after it.
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

}  // namespace

int main() {
    // Must come before any OpenBLAS timing, or the peer could spread over several cores while our
    // kernels use one.
    openblas_set_num_threads(1);
    const auto all = instances();
    const dispatch::FeatureWord f = dispatch::processor_features();
    const bool avx512 = (f & dispatch::kAvx512f) != 0;
    // The same flag picks the lane count and the probe below, so the peak is computed with the
    // width that was measured.
    const std::size_t lanes = avx512 ? 16 : 8;
    const double fma_per_second =
        avx512 ? vastro_bench::fma_instructions_per_second<vastro_simd_avx512::Avx512>(200'000'000)
               : vastro_bench::fma_instructions_per_second<vastro_simd_avx2::Avx2>(200'000'000);
    const double clock = measured_clock_hz();
    // Each lane of an FMA counts as two flops: 8e9 instructions per second on 16 lanes would be
    // 256 GFLOP/s.
    peak_gflops = fma_per_second * lanes * 2 * 1e-9;
    std::printf("machine: %s, nominal %.0f MHz, measured %.0f MHz under load\n",
                cpu_model().c_str(), cpuinfo_mhz(), clock * 1e-6);
    std::printf("peak: %.2f vector FMA/cycle x %zu lanes x 2 flops x %.0f MHz = %.1f GFLOP/s "
                "single-thread\n",
                fma_per_second / clock, lanes, clock * 1e-6, peak_gflops);
    // OPENBLAS_CORETYPE / OPENBLAS_L2_SIZE, when set, force OpenBLAS's kernel choice; run the
    // benchmark without them to measure the kernel OpenBLAS picks for this processor.
    const char* coretype = std::getenv("OPENBLAS_CORETYPE");
    const char* l2_size = std::getenv("OPENBLAS_L2_SIZE");
    std::printf("openblas: %s, core %s, %d thread(s); OPENBLAS_CORETYPE=%s OPENBLAS_L2_SIZE=%s\n",
                openblas_get_config(), openblas_get_corename(), openblas_get_num_threads(),
                coretype ? coretype : "(unset)", l2_size ? l2_size : "(unset)");
    std::printf("ratio = openblas time / our time (above 1: we are faster)\n");
    bench_vector(all);
    bench_gemv(all);
    bench_gemm(all);
}
