#include "quellis_utils/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace quellis_utils {
namespace {

// The process's cgroup v2 directory from /proc/self/cgroup ("0::/path"); empty on cgroup v1.
std::optional<std::string> cgroup_v2_dir() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("0::", 0) == 0) return "/sys/fs/cgroup" + line.substr(3);
    }
    return std::nullopt;
}

// floor(quota / period) from "<quota> <period>" in cpu.max, "max" meaning no limit.
std::optional<std::size_t> cgroup_cpu_quota() {
    const auto dir = cgroup_v2_dir();
    if (!dir) return std::nullopt;
    std::ifstream in(*dir + "/cpu.max");
    std::string quota;
    unsigned long long period = 0;
    if (!(in >> quota >> period) || quota == "max" || period == 0) return std::nullopt;
    try {
        const unsigned long long q = std::stoull(quota);
        return std::max<std::size_t>(static_cast<std::size_t>(q / period), 1);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::size_t> available_parallelism() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
    const auto count = static_cast<std::size_t>(CPU_COUNT(&set));
    if (count == 0) return std::nullopt;
    if (const auto quota = cgroup_cpu_quota()) return std::min(count, *quota);
    return count;
}

}  // namespace quellis_utils
