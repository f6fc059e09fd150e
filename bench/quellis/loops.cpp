// Fork-join latency and scaling of parallel index loops: the work-stealing scheduler against
// OpenMP `parallel for schedule(static)` and oneTBB `parallel_for`, measured in one run on
// the same thread counts. Our P threads are P - 1 workers plus the calling thread (which
// runs chunk 0), so every runtime uses exactly P threads.
//
// Latency: an empty body over 1024 indices; "hot" loops back to back, "parked" loops after
// a 20 ms sleep, long enough for every runtime's workers to stop spinning and sleep. Latencies
// are medians: a loop whose thread was preempted takes a whole time slice, and a few such tails
// would swamp a mean. The OpenMP runtime the binary links (libgomp or LLVM's libomp) is printed,
// since the two differ in how long their workers spin before sleeping.
// Scaling: a compute-bound body; efficiency(P) = T(serial) / (P x T(P)).
#include <link.h>
#include <omp.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "quellis_executor/executor.hpp"
#include "quellis_utils/cpus.hpp"

namespace {

using Clock = std::chrono::steady_clock;

inline void opaque(std::size_t i) { asm volatile("" : : "r"(i) : "memory"); }

constexpr std::size_t kLatencyLen = 1024;
constexpr std::size_t kScaleLen = 4096;
constexpr int kScaleWork = 6000;

// A compute-bound index: a float recurrence the compiler cannot shorten.
float work(std::size_t i) {
    float x = static_cast<float>(i) * 0.001f;
    for (int k = 0; k < kScaleWork; ++k) x = x * 0.9999f + 0.5f;
    return x;
}

struct Runner {
    const char* name;
    std::function<void(std::size_t len, const std::function<void(std::size_t)>& body)> run;
};

// Median microseconds per loop: `hot` back to back, otherwise each after a 20 ms sleep.
double latency_us(const Runner& runner, bool hot) {
    const int iterations = hot ? 20000 : 60;
    const auto body = [](std::size_t i) { opaque(i); };
    for (int i = 0; i < 200; ++i) runner.run(kLatencyLen, body);  // warm up
    std::vector<double> samples(iterations);
    for (double& sample : samples) {
        if (!hot) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto start = Clock::now();
        runner.run(kLatencyLen, body);
        sample = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    std::nth_element(samples.begin(), samples.begin() + iterations / 2, samples.end());
    return samples[iterations / 2];
}

// The path of the loaded OpenMP runtime (libgomp, LLVM's libomp or Intel's libiomp5).
std::string openmp_runtime() {
    std::string found = "not found among the loaded libraries";
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            const char* slash = std::strrchr(info->dlpi_name, '/');
            const char* base = slash != nullptr ? slash + 1 : info->dlpi_name;
            for (const char* prefix : {"libgomp.", "libomp.", "libiomp5."}) {
                if (std::strncmp(base, prefix, std::strlen(prefix)) == 0) {
                    *static_cast<std::string*>(out) = info->dlpi_name;
                    return 1;
                }
            }
            return 0;
        },
        &found);
    return found;
}

// Best of 5 seconds for the compute-bound loop.
double scaled_seconds(const Runner& runner, std::vector<float>& out) {
    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        const auto start = Clock::now();
        runner.run(kScaleLen, [&](std::size_t i) { out[i] = work(i); });
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

std::vector<Runner> runners_for(std::size_t threads, const quellis_scheduler::ThreadScheduler& ours,
                                tbb::task_arena& arena) {
    return {
        {"quellis",
         [&ours](std::size_t len, const std::function<void(std::size_t)>& body) {
             if (!ours.for_each_indexed(1, std::nullopt, len, body)) std::abort();
         }},
        {"openmp",
         [threads](std::size_t len, const std::function<void(std::size_t)>& body) {
#pragma omp parallel for schedule(static) num_threads(threads)
             for (std::size_t i = 0; i < len; ++i) body(i);
         }},
        {"tbb",
         [&arena](std::size_t len, const std::function<void(std::size_t)>& body) {
             arena.execute(
                 [&] { tbb::parallel_for(std::size_t{0}, len, [&](std::size_t i) { body(i); }); });
         }},
    };
}

}  // namespace

int main() {
    const std::size_t cpus = quellis_utils::available_parallelism().value_or(1);
    std::printf("machine: %zu CPUs available; OpenMP runtime: %s (_OPENMP %d)\n", cpus,
                openmp_runtime().c_str(), _OPENMP);
    tbb::global_control tbb_limit(tbb::global_control::max_allowed_parallelism, cpus);

    // Latency at P = all CPUs.
    {
        auto ours = *quellis_scheduler::ThreadScheduler::create(std::max<std::size_t>(cpus - 1, 1),
                                                                "quellis-worker");
        tbb::task_arena arena(static_cast<int>(cpus));
        const auto runners = runners_for(cpus, ours, arena);
        for (const bool hot : {true, false}) {
            double figures[3];
            for (int r = 0; r < 3; ++r) figures[r] = latency_us(runners[r], hot);
            std::printf(
                "fork-join %-6s empty body, %zu indices, %zu threads, medians: quellis %.2f us,"
                " openmp %.2f us, tbb %.2f us; quellis/openmp %.2f, quellis/tbb %.2f\n",
                hot ? "hot" : "parked", kLatencyLen, cpus, figures[0], figures[1], figures[2],
                figures[0] / figures[1], figures[0] / figures[2]);
        }
        ours.shutdown();
    }
    // The process-wide executor's own shape: one worker per CPU plus the caller.
    {
        auto& global = quellis_executor::global();
        const Runner runner{
            "quellis-global", [&](std::size_t len, const std::function<void(std::size_t)>& body) {
                if (!global.scheduler().for_each_indexed(1, std::nullopt, len, body)) std::abort();
            }};
        std::printf("fork-join hot    global executor (%zu workers + caller), median: %.2f us\n",
                    global.scheduler().worker_count(), latency_us(runner, true));
    }

    // Scaling of the compute-bound loop.
    std::vector<float> out(kScaleLen);
    const auto serial_start = Clock::now();
    double serial = 1e30;
    for (int rep = 0; rep < 3; ++rep) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < kScaleLen; ++i) out[i] = work(i);
        serial = std::min(serial, std::chrono::duration<double>(Clock::now() - start).count());
    }
    (void)serial_start;
    std::printf("compute-bound loop, %zu indices: serial %.1f ms\n", kScaleLen, serial * 1e3);
    for (std::size_t p = 2; p <= cpus; p *= 2) {
        auto ours = *quellis_scheduler::ThreadScheduler::create(p - 1, "quellis-worker");
        tbb::task_arena arena(static_cast<int>(p));
        const auto runners = runners_for(p, ours, arena);
        double eff[3];
        for (int r = 0; r < 3; ++r)
            eff[r] = serial / (static_cast<double>(p) * scaled_seconds(runners[r], out));
        std::printf("scaling %zu threads: efficiency quellis %.1f%%, openmp %.1f%%, tbb %.1f%%;"
                    " quellis/openmp %.3f, quellis/tbb %.3f\n",
                    p, 100 * eff[0], 100 * eff[1], 100 * eff[2], eff[0] / eff[1], eff[0] / eff[2]);
        ours.shutdown();
        if (p * 2 > cpus && p != cpus) p = cpus / 2;  // end on all CPUs
    }
    return 0;
}
