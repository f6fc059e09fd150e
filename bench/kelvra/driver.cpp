// bench-kelvra: runs the workload once per allocator (kelvra; the platform's malloc; mimalloc
// and jemalloc preloaded in place of it) and prints every row side by side with the ratios
// peer / kelvra (above 1: kelvra is faster).
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Results are matched between allocators by position, not by name, so every run has to execute the
// same groups in the same order.
struct Run {
    std::string label;
    std::vector<std::pair<std::string, double>> rows;  // in workload order
    bool ok = false;
};

// The workload's row groups (pair sizes, producer/consumer, larson), each run in a fresh process.
constexpr int group_count = 9;

// Appends the rows of one workload process to run.rows and returns whether that process succeeded.
// Rows read before a failure stay in run.
bool measure_group(Run& run, const std::string& mode, const std::string& preload, int group) {
    std::string command;
    // popen hands the command to a shell, so this prefix sets the variable for the workload alone
    // and the driver keeps its own allocator.
    if (!preload.empty()) command = "LD_PRELOAD=" + preload + " ";
    command += std::string(KELVRA_BENCH_WORKLOAD) + " " + mode + " " + std::to_string(group);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        const auto tab = text.find('\t');
        // Lines without a tab are not results and are skipped.
        if (tab == std::string::npos) continue;
        run.rows.emplace_back(text.substr(0, tab), std::strtod(text.c_str() + tab + 1, nullptr));
    }
    // The wait status is zero only for a normal exit with code 0, so a usage error (code 2) or a
    // crash counts as failure.
    return pclose(pipe) == 0;
}

// The machine is shared: each group is measured three times and the best figure kept per row.
constexpr int repetitions = 3;

Run measure(const std::string& label, const std::string& mode, const std::string& preload) {
    Run run{label, {}, true};
    // Must cover exactly the groups the workload accepts: seven pair sizes plus two, so 0 to 8. A
    // larger index makes the workload exit with 2 and marks the whole run failed.
    for (int group = 0; group < group_count; ++group) {
        Run best{label, {}, true};
        for (int rep = 0; rep < repetitions; ++rep) {
            Run once{label, {}, true};
            // The call stands before run.ok so that it still runs after an earlier failure; one
            // failed repetition is enough to clear ok for good.
            run.ok = measure_group(once, mode, preload, group) && run.ok;
            if (best.rows.empty()) {
                best.rows = once.rows;
                continue;
            }
            for (std::size_t i = 0; i < best.rows.size() && i < once.rows.size(); ++i) {
                // Lower is better, so repetitions of 12.0, 10.5 and 11.0 ns leave 10.5.
                best.rows[i].second = std::min(best.rows[i].second, once.rows[i].second);
            }
        }
        run.rows.insert(run.rows.end(), best.rows.begin(), best.rows.end());
    }
    run.ok = run.ok && !run.rows.empty();
    return run;
}

}  // namespace

int main() {
    std::vector<Run> runs;
    runs.push_back(measure("kelvra", "kelvra", ""));
    runs.push_back(measure("glibc", "system", ""));
    for (const auto& [label, library] :
         {std::pair<const char*, const char*>{"mimalloc", KELVRA_BENCH_MIMALLOC},
          {"jemalloc", KELVRA_BENCH_JEMALLOC}}) {
        const std::string path = library;
        // CMake's find_library leaves a value ending in NOTFOUND when it finds nothing.
        if (path.empty() || path.ends_with("NOTFOUND")) {
            std::printf("(%s not installed: its columns are left out)\n", label);
            continue;
        }
        runs.push_back(measure(label, "system", path));
    }
    // Every ratio divides by runs[0], so its failure ends the program, while a failed peer only
    // loses its columns.
    if (!runs[0].ok) {
        std::printf("the kelvra workload failed\n");
        return 1;
    }

    std::printf(
        "ns per operation per thread, best of %d runs (lower is better); ratio = peer / kelvra, "
        "above 1 means kelvra is faster\n",
        repetitions);
    std::printf("machine: %u hardware threads\n", std::thread::hardware_concurrency());
    std::printf("%-36s %10s", "row", "kelvra");
    for (std::size_t r = 1; r < runs.size(); ++r)
        std::printf(" %10s %7s", runs[r].label.c_str(), "ratio");
    std::printf("\n");
    for (std::size_t i = 0; i < runs[0].rows.size(); ++i) {
        const auto& [name, ours] = runs[0].rows[i];
        std::printf("%-36s %10.2f", name.c_str(), ours);
        for (std::size_t r = 1; r < runs.size(); ++r) {
            if (!runs[r].ok || i >= runs[r].rows.size()) {
                std::printf(" %10s %7s", "failed", "-");
                continue;
            }
            const double peer = runs[r].rows[i].second;
            // A peer at 30 ns against 20 ns here prints 1.50.
            std::printf(" %10.2f %7.2f", peer, peer / ours);
        }
        std::printf("\n");
    }
    return 0;
}
