// The scheduler's view of the machine: which NUMA node each CPU belongs to. It only steers
// stealing (same-node victims first); workers are not pinned.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dorvan/locality.hpp"
#include "dorvan/topology.hpp"

namespace quellis_scheduler::numa {

struct CpuTopology {
    std::vector<dorvan::NumaNode> nodes;
    std::vector<std::vector<std::uint64_t>> neighbours;  // per node, nearest first
    // Per CPU: its node, or none where no node names the CPU. Has
    // max(highest CPU with a node + 1, logical processor count, 1) entries.
    std::vector<std::optional<dorvan::NumaNodeId>> cpu_nodes;
    std::optional<std::vector<dorvan::CacheLevel>> caches;
    std::uint64_t logical_processor_count = 1;

    static CpuTopology from_dorvan(const dorvan::CpuTopology& source);
    // The machine's topology (from sysfs); empty when detection yields nothing.
    static std::optional<CpuTopology> detect();

    // Worker i's node: the CPU table's entry at i mod max(logical processor count, 1).
    std::optional<dorvan::NumaNodeId> node_of_worker(std::size_t worker) const;
};

}  // namespace quellis_scheduler::numa
