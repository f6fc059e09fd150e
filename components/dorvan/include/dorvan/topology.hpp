// The machine as the scheduler sees it: NUMA nodes with their CPUs and distances, the processor
// count available to the process, and the CPU caches.
//
// Detection reads the Linux sysfs tree on every call and caches nothing. Unreadable or malformed
// files never make detection fail: absent data falls back to defaults, and a machine without
// node information is one node holding every CPU. Only three broken invariants stop it, with a
// fatal assertion. The record is immutable once built; its lookup tables are flat arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvan/locality.hpp"

namespace dorvan {

// Marks a CPU that no node names (in `processor_to_node`) and an id that no node has
// (in `node_to_index`).
inline constexpr std::uint32_t no_node = 0xFFFF'FFFFu;
inline constexpr std::uint64_t no_index = 0xFFFF'FFFF'FFFF'FFFFu;

inline constexpr std::uint32_t max_cpus = 32768;
inline constexpr NumaNodeId max_nodes = 1024;
inline constexpr std::size_t max_distance_entries = 1024;
inline constexpr std::size_t max_cache_entries = 512;

struct NumaNode {
    NumaNodeId id = 0;
    std::vector<std::uint32_t> cpus;       // in the order of the node's CPU list text
    std::vector<std::uint32_t> distances;  // the node's distance row, or the default row

    bool operator==(const NumaNode&) const = default;
};

struct CacheLevel {
    std::uint32_t level = 0;  // 1, 2 or 3
    std::uint64_t size_bytes = 0;
    std::optional<std::uint64_t> line_size;
    std::vector<std::uint32_t> shared_cpus;

    bool operator==(const CacheLevel&) const = default;
};

// (CPU number, node id) in the order the node CPU lists name them.
using CpuNodePair = std::pair<std::uint32_t, NumaNodeId>;

struct CpuTopology {
    std::vector<NumaNode> nodes;                   // ascending id
    std::vector<std::uint32_t> processor_to_node;  // by CPU number; `no_node` where none names it
    std::vector<std::uint64_t> node_to_index;      // by node id; `no_index` where no node has it
    std::vector<NumaNodeId> adjacency;             // n rows of n - 1 ids, nearest first
    std::uint64_t logical_processor_count = 1;
    std::optional<std::vector<CacheLevel>> caches;

    // Reads /sys/devices/system/node and /sys/devices/system/cpu. On Linux always a value.
    static std::optional<CpuTopology> detect();

    // Detection against another sysfs root (`<root>/devices/system/node/`, `<root>/devices/
    // system/cpu`) and a given processor count, so that tests can describe any machine.
    static CpuTopology detect_from(std::string_view sysfs_root, std::uint64_t processor_count);

    // One node 0 holding CPUs 0 .. max(count, 1) - 1, distance row [10], no caches.
    static CpuTopology single_node(std::uint64_t processor_count);

    // The other nodes, nearest first; empty for an unknown id or a topology of fewer than 2 nodes.
    std::span<const NumaNodeId> adjacent_nodes(NumaNodeId id) const;
};

// Processors the OS lets this process run on; 1 when the query fails.
std::uint64_t logical_processor_count();

// The CPU numbers of a Linux CPU-list text ("0-3,8,10-11"), in text order, duplicates kept,
// at most 32768 of them. Malformed items contribute nothing; it never fails.
std::vector<std::uint32_t> parse_cpu_list(std::string_view text);

std::vector<std::uint32_t> build_processor_to_node(std::uint64_t processor_count,
                                                   std::span<const CpuNodePair> pairs);
std::vector<std::uint64_t> build_node_to_index(std::span<const NumaNode> nodes);
std::vector<NumaNodeId> build_adjacent_nodes(std::span<const NumaNode> nodes);

// A sysfs cache size ("32K", "1m", "2G", "512"); no value for 0, overflow or malformed text.
std::optional<std::uint64_t> parse_cache_size(std::string_view text);

// The distinct caches described under `cpu_dir` (normally "/sys/devices/system/cpu"); absent
// when none was found.
std::optional<std::vector<CacheLevel>> detect_caches(std::string_view cpu_dir);

}  // namespace dorvan
