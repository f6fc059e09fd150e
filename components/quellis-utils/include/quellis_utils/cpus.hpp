// How many CPUs this process may run on: the affinity mask, capped by a cgroup CPU quota.
#pragma once

#include <cstddef>
#include <optional>

namespace quellis_utils {

// The number of CPUs available to the process (sched_getaffinity, then the cgroup v2 `cpu.max`
// quota rounded down, at least 1); empty when the affinity query fails.
std::optional<std::size_t> available_parallelism();

}  // namespace quellis_utils
