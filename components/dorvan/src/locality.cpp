/*
 * Finds the calling thread's CPU and NUMA node through getcpu and remembers the node per thread,
 * so repeated queries need no further call.
 */
#include "dorvan/locality.hpp"

#include <sched.h>

#include <array>

namespace dorvan {

namespace {

// Filled on a thread's first query and never cleared; trivially destructible on purpose.
thread_local std::optional<NumaNodeId> cached_node;

constexpr std::uint32_t cpu_limit = 32768;
constexpr NumaNodeId node_limit = 1024;

}  // namespace

std::string_view to_string(MemoryTier tier) {
    static constexpr std::array<std::string_view, 8> names = {
        "Dram", "Hbm", "Gddr", "HostPinned", "Device", "Persistent", "Registers", "SharedMem"};
    // The mask keeps the index inside the eight names for whatever value the enum holds.
    return names[static_cast<std::size_t>(tier) & 7];
}

std::optional<CpuLocality> query_cpu_locality_os() {
    unsigned cpu = 0;
    unsigned node = 0;
    if (getcpu(&cpu, &node) != 0) return std::nullopt;
    if (cpu >= cpu_limit || node >= node_limit) return std::nullopt;
    return CpuLocality{cpu, node};
}

NumaNodeId refresh_numa_node() {
    const auto locality = query_cpu_locality_os();
    // A failed query is stored as node 0, so current_numa_node does not ask again until a refresh.
    cached_node = locality ? locality->node : 0;
    return *cached_node;
}

NumaNodeId current_numa_node() {
    if (cached_node) [[likely]]
        return *cached_node;
    return refresh_numa_node();
}

}  // namespace dorvan
