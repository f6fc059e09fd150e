// How many CPUs this process may run on: the affinity mask, capped by the CPU quotas the cgroups
// of the process and of every group above it set.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace quellis_utils {

// The number of CPUs available to the process: the sched_getaffinity count, capped by
// `cgroup_cpu_limit` of this process; empty when the affinity query fails.
std::optional<std::size_t> available_parallelism();

// The CPU limit the cgroups set on a process whose /proc/self/cgroup reads `cgroup_text` and
// whose /proc/self/mountinfo reads `mountinfo_text`, each mount point read under the directory
// `root` ("" for this machine's own files): the smallest quota ÷ period, rounded down and at
// least 1, over the process's group and each ancestor up to the root of the mount, in the v1
// hierarchy holding the `cpu` controller (`cpu.cfs_quota_us`, `cpu.cfs_period_us`) and in the v2
// hierarchy (`cpu.max`), whichever the host has. Empty when no group sets a limit: a quota of
// `max` (v2) or -1 (v1), and a file that is missing, unreadable or malformed, set none.
std::optional<std::size_t> cgroup_cpu_limit(std::string_view cgroup_text,
                                            std::string_view mountinfo_text, std::string_view root);

}  // namespace quellis_utils
