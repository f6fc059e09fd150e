// The host matrix product against OpenBLAS sgemm, both using every CPU of the process, then both
// on one CPU (the bench runs itself again held to its first CPU, with OpenBLAS on one thread: the
// worker pool takes its size from the CPUs the process may use when it starts). Each row times
// the best of several runs of one seeded product and prints GFLOP/s for ours and the peer and the
// ratio ours / peer (above 1 is faster). The layouts pick our route: a and b row-major take the
// row-axpy route, b column-major the dot route, and a strided a (every other element) is copied
// to row-major and takes the tiled kernel over 32-row blocks. sgemm is given the same b layout
// (CblasNoTrans / CblasTrans) and a dense a.
#include <cblas.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

#include "omnar_ops/matrix.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<float> random_values(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> v(count);
    for (auto& x : v) x = uniform(engine);
    return v;
}

// Best wall time in seconds over enough runs to fill about 0.5 s (3 to 100 runs).
double best_seconds(const std::function<void()>& run) {
    double best = 1e300, total = 0;
    for (int i = 0; i < 100 && (i < 3 || total < 0.5); ++i) {
        const auto start = Clock::now();
        run();
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, s);
        total += s;
    }
    return best;
}

enum class Route { RowAxpy, Dot, Tiled };

void row(std::size_t m, std::size_t k, std::size_t n, Route route) {
    const bool b_column_major = route == Route::Dot;
    const auto a = random_values(m * k, 1), b = random_values(k * n, 2);
    std::vector<float> a_strided(2 * m * k);
    for (std::size_t i = 0; i < m * k; ++i) a_strided[2 * i] = a[i];
    std::vector<float> ours(m * n), peer(m * n);
    const omnar::ArrayView a_view =
        route == Route::Tiled
            ? omnar::ArrayView(a_strided, {{m, k}, {2 * static_cast<std::int64_t>(k), 2}, 0})
            : omnar::ArrayView(a, {{m, k}, {static_cast<std::int64_t>(k), 1}, 0});
    const omnar::ArrayView b_view(
        b, b_column_major ? omnar::Layout<2>{{k, n}, {1, static_cast<std::int64_t>(k)}, 0}
                          : omnar::Layout<2>{{k, n}, {static_cast<std::int64_t>(n), 1}, 0});
    const omnar::ArrayViewMut out{ours, {{m, n}, {static_cast<std::int64_t>(n), 1}, 0}};
    const double ours_s = best_seconds([&] {
        if (!omnar_ops::matrix::matmul(a_view, b_view, out)) std::abort();
    });
    const double peer_s = best_seconds([&] {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, b_column_major ? CblasTrans : CblasNoTrans,
                    static_cast<int>(m), static_cast<int>(n), static_cast<int>(k), 1.0f, a.data(),
                    static_cast<int>(k), b.data(), static_cast<int>(b_column_major ? k : n), 0.0f,
                    peer.data(), static_cast<int>(n));
    });
    double max_diff = 0;
    for (std::size_t i = 0; i < m * n; ++i)
        max_diff = std::max(max_diff, double(std::abs(ours[i] - peer[i])));
    const double flops = 2.0 * double(m) * double(k) * double(n);
    std::printf("%-12s %5zu x %5zu x %5zu   ours %8.2f GFLOP/s   sgemm %8.2f GFLOP/s   ratio %5.2f "
                "  max|diff| %.1e\n",
                route == Route::RowAxpy ? "row axpy"
                : route == Route::Dot   ? "dot"
                                        : "tiled",
                m, k, n, flops / ours_s * 1e-9, flops / peer_s * 1e-9, peer_s / ours_s, max_diff);
}

// Holds the process to the first CPU it may use and OpenBLAS to one thread.
void hold_to_one_cpu() {
    cpu_set_t allowed, first;
    CPU_ZERO(&allowed);
    CPU_ZERO(&first);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) std::abort();
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &first);
            break;
        }
    if (sched_setaffinity(0, sizeof first, &first) != 0) std::abort();
    openblas_set_num_threads(1);
}

// This bench again, held to one CPU from its start.
void run_on_one_cpu(const char* self) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", self, "--one-cpu", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
    const bool one_cpu = argc > 1 && std::string_view(argv[1]) == "--one-cpu";
    if (one_cpu) hold_to_one_cpu();
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
    std::printf("host matrix product vs OpenBLAS sgemm (%d CPUs, OpenBLAS threads %d)\n",
                CPU_COUNT(&allowed), openblas_get_num_threads());
    for (Route route : {Route::RowAxpy, Route::Dot, Route::Tiled}) {
        for (std::size_t n : {64u, 128u, 256u, 512u, 1024u}) row(n, n, n, route);
        row(2048, 256, 2048, route);
    }
    if (!one_cpu) run_on_one_cpu(argv[0]);
    return 0;
}
