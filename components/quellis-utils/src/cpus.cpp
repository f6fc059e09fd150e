// The CPU count: the affinity mask, capped by the cgroup CPU limit. The limit is found by reading
// where each hierarchy is mounted (mountinfo) and where the process sits in it (/proc/self/cgroup),
// then walking once from the process's group up to the mount's root: a quota caps every group
// below it, so the smallest on the way is the limit. Reading is best effort and must never fail
// the caller: whatever is missing, unreadable or malformed simply sets no limit.
#include "quellis_utils/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quellis_utils {
namespace {

// v1 keeps the quota in the hierarchy the `cpu` controller is bound to; v2 has one hierarchy.
enum class Hierarchy { v1_cpu, v2 };

struct CgroupMount {
    std::string root;  // the directory of the hierarchy that appears at the mount point
    std::string mount_point;
};

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    for (auto start = text.find_first_not_of(separators); start != std::string_view::npos;) {
        const auto end = text.find_first_of(separators, start);
        pieces.push_back(text.substr(start, end - start));
        start = text.find_first_not_of(separators, end);
    }
    return pieces;
}

bool contains(const std::vector<std::string_view>& pieces, std::string_view piece) {
    return std::ranges::find(pieces, piece) != pieces.end();
}

// Mountinfo writes a blank, a tab, a newline and a backslash in a path as \ooo (octal).
std::string unescape(std::string_view field) {
    const auto octal = [&](std::size_t at) { return field[at] >= '0' && field[at] <= '7'; };
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The process's group in `hierarchy` from lines "id:controllers:path"; v2's line is "0::path".
std::optional<std::string_view> group_path(std::string_view cgroup_text, Hierarchy hierarchy) {
    for (const std::string_view line : split(cgroup_text, "\n")) {
        const auto first = line.find(':');
        if (first == std::string_view::npos) continue;
        const auto second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const auto id = line.substr(0, first);
        const auto controllers = line.substr(first + 1, second - first - 1);
        const bool wanted = hierarchy == Hierarchy::v2 ? id == "0" && controllers.empty()
                                                       : contains(split(controllers, ","), "cpu");
        if (wanted) return line.substr(second + 1);
    }
    return std::nullopt;
}

// The mounts of `hierarchy`. A mountinfo line reads
// "id parent dev root mount-point options [optional fields...] - fstype source super-options".
std::vector<CgroupMount> cgroup_mounts(std::string_view mountinfo_text, Hierarchy hierarchy) {
    std::vector<CgroupMount> mounts;
    for (const std::string_view line : split(mountinfo_text, "\n")) {
        const auto fields = split(line, " ");
        const auto dash = std::ranges::find(fields, "-");
        if (std::distance(fields.begin(), dash) < 6 || std::distance(dash, fields.end()) < 4)
            continue;
        const std::string_view fstype = dash[1], super_options = dash[3];
        const bool wanted = hierarchy == Hierarchy::v2
                                ? fstype == "cgroup2"
                                : fstype == "cgroup" && contains(split(super_options, ","), "cpu");
        if (wanted) mounts.push_back({unescape(fields[3]), unescape(fields[4])});
    }
    return mounts;
}

// `group` relative to the mount's root ("" for the root itself, else "/a/b"); empty when the
// group lies outside what the mount shows. A cgroup namespace reports a group above its own
// root with "/.." steps, which no mount shows either.
std::optional<std::string_view> below_root(std::string_view root, std::string_view group) {
    if (!group.starts_with('/') || contains(split(group, "/"), "..")) return std::nullopt;
    if (root == "/") return group == "/" ? std::string_view{} : group;
    if (group == root) return std::string_view{};
    if (group.starts_with(root) && group[root.size()] == '/') return group.substr(root.size());
    return std::nullopt;
}

std::optional<std::string> read_text(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    if (!std::getline(in, text, '\0')) return std::nullopt;  // missing, unreadable or empty
    return text;
}

std::optional<std::uint64_t> positive_integer(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

std::optional<std::size_t> whole_cpus(std::string_view quota, std::string_view period) {
    const auto q = positive_integer(quota), p = positive_integer(period);
    if (!q || !p) return std::nullopt;
    return std::max<std::size_t>(static_cast<std::size_t>(*q / *p), 1);
}

// v2: cpu.max holds "<quota> <period>", the quota "max" for no limit.
std::optional<std::size_t> v2_limit(const std::string& dir) {
    const auto text = read_text(dir + "/cpu.max");
    if (!text) return std::nullopt;
    const auto words = split(*text, " \t\n");
    if (words.size() != 2 || words[0] == "max") return std::nullopt;
    return whole_cpus(words[0], words[1]);
}

// v1: the quota and the period sit in two files, the quota -1 for no limit.
std::optional<std::size_t> v1_limit(const std::string& dir) {
    const auto quota = read_text(dir + "/cpu.cfs_quota_us");
    const auto period = read_text(dir + "/cpu.cfs_period_us");
    if (!quota || !period) return std::nullopt;
    const auto quota_words = split(*quota, " \t\n"), period_words = split(*period, " \t\n");
    if (quota_words.size() != 1 || period_words.size() != 1 || quota_words[0] == "-1")
        return std::nullopt;
    return whole_cpus(quota_words[0], period_words[0]);
}

std::optional<std::size_t> smaller(std::optional<std::size_t> a, std::optional<std::size_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

// The smallest limit from the group at `mount_dir` + `relative` up to `mount_dir` itself.
std::optional<std::size_t> limit_up_to_mount_root(const std::string& mount_dir,
                                                  std::string_view relative, Hierarchy hierarchy) {
    std::optional<std::size_t> limit;
    for (;; relative = relative.substr(0, relative.rfind('/'))) {
        const std::string dir = mount_dir + std::string(relative);
        limit = smaller(limit, hierarchy == Hierarchy::v2 ? v2_limit(dir) : v1_limit(dir));
        if (relative.empty()) return limit;
    }
}

}  // namespace

std::optional<std::size_t> cgroup_cpu_limit(std::string_view cgroup_text,
                                            std::string_view mountinfo_text,
                                            std::string_view root) {
    std::optional<std::size_t> limit;
    for (const Hierarchy hierarchy : {Hierarchy::v1_cpu, Hierarchy::v2}) {
        const auto group = group_path(cgroup_text, hierarchy);
        if (!group) continue;
        // Two mounts of one hierarchy may show different subtrees of it; reading through each
        // finds every quota any of them shows.
        for (const CgroupMount& mount : cgroup_mounts(mountinfo_text, hierarchy)) {
            const auto relative = below_root(mount.root, *group);
            if (!relative) continue;
            limit = smaller(limit, limit_up_to_mount_root(std::string(root) + mount.mount_point,
                                                          *relative, hierarchy));
        }
    }
    return limit;
}

std::optional<std::size_t> available_parallelism() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return std::nullopt;
    const auto count = static_cast<std::size_t>(CPU_COUNT(&set));
    if (count == 0) return std::nullopt;
    const auto cgroup = read_text("/proc/self/cgroup").value_or("");
    const auto mountinfo = read_text("/proc/self/mountinfo").value_or("");
    return std::min(count, cgroup_cpu_limit(cgroup, mountinfo, "").value_or(count));
}

}  // namespace quellis_utils
