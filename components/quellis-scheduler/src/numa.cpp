/*
 * Turns the machine layout reported by dorvan into the form the scheduler uses to pair workers
 * with NUMA nodes. Conversion copies nodes and caches, lists each node's neighbours in node order
 * and builds a per-CPU node table, which the worker lookup then reads.
 */
#include "quellis_scheduler/numa.hpp"

#include <algorithm>

namespace quellis_scheduler::numa {

CpuTopology CpuTopology::from_dorvan(const dorvan::CpuTopology& source) {
    CpuTopology topology;
    topology.nodes = source.nodes;
    topology.caches = source.caches;
    topology.logical_processor_count = source.logical_processor_count;
    for (const auto& node : source.nodes) {
        const auto adjacent = source.adjacent_nodes(node.id);
        topology.neighbours.emplace_back(adjacent.begin(), adjacent.end());
    }
    std::uint64_t highest_with_node = 0;
    for (std::size_t cpu = 0; cpu < source.processor_to_node.size(); ++cpu) {
        if (source.processor_to_node[cpu] != dorvan::no_node) highest_with_node = cpu + 1;
    }
    // Covers both sources and is at least 1: a last mapped CPU of 5 with 4 logical processors
    // gives 6 entries. Entries without a node stay empty.
    const std::uint64_t entries =
        std::max<std::uint64_t>({highest_with_node, source.logical_processor_count, 1});
    topology.cpu_nodes.resize(entries);
    for (std::size_t cpu = 0; cpu < source.processor_to_node.size() && cpu < entries; ++cpu) {
        if (source.processor_to_node[cpu] != dorvan::no_node)
            topology.cpu_nodes[cpu] = source.processor_to_node[cpu];
    }
    return topology;
}

std::optional<CpuTopology> CpuTopology::detect() {
    const auto source = dorvan::CpuTopology::detect();
    if (!source) return std::nullopt;
    return from_dorvan(*source);
}

std::optional<dorvan::NumaNodeId> CpuTopology::node_of_worker(std::size_t worker) const {
    // Workers beyond the processor count wrap round: with 4 processors, worker 5 maps to CPU 1.
    const std::size_t position = worker % std::max<std::uint64_t>(logical_processor_count, 1);
    return position < cpu_nodes.size() ? cpu_nodes[position] : std::nullopt;
}

}  // namespace quellis_scheduler::numa
