// Node discovery and the three lookup tables of `CpuTopology`.
#include "dorvan/topology.hpp"

#include <sched.h>

#include <algorithm>
#include <string>

#include "base/fatal.hpp"
#include "dorvan/text.hpp"
#include "sysfs.hpp"

namespace dorvan {

namespace {

// A distance row entry that a short row does not cover, and the default row's off-diagonal.
constexpr std::uint32_t remote_distance = 20;
// The diagonal of the default row, and the only distance of a single-node machine.
constexpr std::uint32_t local_distance = 10;

// Equal ids are kept: "node1" and "node01" both give 1, and build_node_to_index later stops on the
// duplicate.
std::vector<NumaNodeId> kept_node_ids(const std::string& node_dir) {
    std::vector<NumaNodeId> ids;
    for (const auto& name : sysfs::list_directory(node_dir).value_or(std::vector<std::string>{})) {
        if (ids.size() >= max_nodes) break;
        const auto id = sysfs::numbered_entry<std::uint32_t>(name, "node");
        if (id && *id < max_nodes) ids.push_back(*id);
    }
    // Ascending ids set the node order, and with it each node's position in the tables and the
    // order of ties in the adjacency rows.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// `position` is the node's place among the kept ids, not its id. With nodes 0, 1, 3 and 4, the
// default row of node 3 is 20 20 10 20.
std::vector<std::uint32_t> distance_row(const std::string& path, std::size_t node_count,
                                        std::size_t position) {
    const auto text = sysfs::read_text(path);
    if (!text) {
        std::vector<std::uint32_t> row(node_count, remote_distance);
        row[position] = local_distance;
        return row;
    }
    // A readable but empty file gives an empty row rather than the default one;
    // build_adjacent_nodes then counts 20 for each missing entry.
    std::vector<std::uint32_t> row;
    std::string_view rest = *text;
    while (row.size() < max_distance_entries) {
        const std::string_view token = next_token(rest);
        if (token.empty()) break;
        if (const auto value = parse_decimal<std::uint32_t>(token)) row.push_back(*value);
    }
    return row;
}

}  // namespace

std::uint64_t logical_processor_count() {
    // A plain cpu_set_t has a fixed size, and the kernel refuses a mask smaller than its own, so
    // the set is allocated for max_cpus.
    cpu_set_t* set = CPU_ALLOC(max_cpus);
    if (set == nullptr) return 1;
    const std::size_t bytes = CPU_ALLOC_SIZE(max_cpus);
    std::uint64_t count = 1;
    if (sched_getaffinity(0, bytes, set) == 0) {
        count = static_cast<std::uint64_t>(CPU_COUNT_S(bytes, set));
        if (count == 0) count = 1;
    }
    CPU_FREE(set);
    return count;
}

std::vector<std::uint32_t> build_processor_to_node(std::uint64_t processor_count,
                                                   std::span<const CpuNodePair> pairs) {
    std::uint64_t length = std::max<std::uint64_t>(processor_count, 1);
    // The 64-bit 1 keeps the sum from wrapping for the highest 32-bit CPU number. A count of 3
    // with CPU 5 named gives length 6.
    for (const auto& [cpu, node] : pairs) length = std::max<std::uint64_t>(length, cpu + 1ull);
    // Checked before the table is allocated, so a huge count ends here and not in a huge
    // allocation.
    if (length > max_cpus) {
        base::fatal("invariant check failed: processor count " + std::to_string(length) +
                    " exceeds maximum limit of 32768");
    }
    std::vector<std::uint32_t> table(length, no_node);
    // When several nodes name one CPU, the last pair wins.
    for (const auto& [cpu, node] : pairs) table[cpu] = node;
    return table;
}

std::vector<std::uint64_t> build_node_to_index(std::span<const NumaNode> nodes) {
    if (nodes.empty()) return {no_index};
    NumaNodeId highest = 0;
    for (const auto& node : nodes) highest = std::max(highest, node.id);
    // The table is as long as the highest id plus one, so this bound also limits its size.
    if (highest >= max_nodes) {
        base::fatal("invariant check failed: NUMA node ID " + std::to_string(highest) +
                    " exceeds maximum limit of 1024");
    }
    std::vector<std::uint64_t> table(std::size_t{highest} + 1, no_index);
    for (std::size_t position = 0; position < nodes.size(); ++position) {
        auto& entry = table[nodes[position].id];
        // A filled slot means that an earlier node has the same id, and a table by id can hold
        // only one position for it.
        if (entry != no_index) {
            base::fatal("invariant check failed: duplicate NUMA node ID " +
                        std::to_string(nodes[position].id) + " found in topology");
        }
        entry = position;
    }
    return table;
}

// Rows are stored back to back in node order, each n - 1 long because a node leaves itself out.
// Row i therefore starts at i * (n - 1), which adjacent_nodes relies on.
std::vector<NumaNodeId> build_adjacent_nodes(std::span<const NumaNode> nodes) {
    const std::size_t n = nodes.size();
    if (n < 2) return {};
    NumaNodeId highest = 0;
    for (const auto& node : nodes) highest = std::max(highest, node.id);

    std::vector<NumaNodeId> adjacency;
    adjacency.reserve(n * (n - 1));
    std::vector<std::pair<NumaNodeId, std::uint32_t>> row;  // (id, distance)
    row.reserve(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& distances = nodes[i].distances;
        // A row that covers every id is indexed by id; a shorter one lists nodes by position.
        const bool by_id = distances.size() > highest;
        row.clear();
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const std::size_t at = by_id ? nodes[j].id : j;
            const std::uint32_t d = at < distances.size() ? distances[at] : remote_distance;
            row.emplace_back(nodes[j].id, d);
        }
        // Stability keeps nodes at equal distance in their input order, which is ascending id when
        // detect_from built the list.
        std::stable_sort(row.begin(), row.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        for (const auto& [id, d] : row) adjacency.push_back(id);
    }
    return adjacency;
}

CpuTopology CpuTopology::single_node(std::uint64_t processor_count) {
    const std::uint64_t n = std::max<std::uint64_t>(processor_count, 1);
    CpuTopology topology;
    NumaNode node{0, {}, {local_distance}};
    std::vector<CpuNodePair> pairs;
    // The loop stops at max_cpus to bound the work, but the uncapped n goes on to
    // build_processor_to_node, where a larger count is fatal.
    for (std::uint64_t cpu = 0; cpu < n && cpu < max_cpus; ++cpu) {
        node.cpus.push_back(static_cast<std::uint32_t>(cpu));
        pairs.emplace_back(static_cast<std::uint32_t>(cpu), 0);
    }
    topology.nodes.push_back(std::move(node));
    topology.processor_to_node = build_processor_to_node(n, pairs);
    topology.node_to_index = build_node_to_index(topology.nodes);
    topology.logical_processor_count = n;
    return topology;
}

CpuTopology CpuTopology::detect_from(std::string_view sysfs_root, std::uint64_t processor_count) {
    const std::string node_dir = std::string(sysfs_root) + "/devices/system/node/";
    const auto ids = kept_node_ids(node_dir);
    // This path returns before the cache scan, so a machine without usable node entries reports no
    // caches.
    if (ids.empty()) return single_node(processor_count);

    CpuTopology topology;
    std::vector<CpuNodePair> pairs;
    for (std::size_t position = 0; position < ids.size(); ++position) {
        const NumaNodeId id = ids[position];
        NumaNode node{id, {}, {}};
        // The node directory keeps its trailing slash, as the OS documents the path.
        const std::string entry = node_dir + "/node" + std::to_string(id);
        // The path is rebuilt from the number, not from the directory's own name. An unreadable
        // list leaves the node without CPUs, but the node itself stays.
        if (const auto text = sysfs::read_text(entry + "/cpulist")) {
            node.cpus = parse_cpu_list(*text);
        }
        for (const std::uint32_t cpu : node.cpus) pairs.emplace_back(cpu, id);
        node.distances = distance_row(entry + "/distance", ids.size(), position);
        topology.nodes.push_back(std::move(node));
    }
    // The count is stored as given, even when node lists name higher CPUs and processor_to_node
    // becomes longer.
    topology.logical_processor_count = processor_count;
    topology.processor_to_node = build_processor_to_node(processor_count, pairs);
    // This runs before the adjacency is built, so duplicate ids have already ended detection by
    // then.
    topology.node_to_index = build_node_to_index(topology.nodes);
    topology.adjacency = build_adjacent_nodes(topology.nodes);
    topology.caches = detect_caches(std::string(sysfs_root) + "/devices/system/cpu");
    return topology;
}

std::optional<CpuTopology> CpuTopology::detect() {
    return detect_from("/sys", dorvan::logical_processor_count());
}

std::span<const NumaNodeId> CpuTopology::adjacent_nodes(NumaNodeId id) const {
    const std::size_t n = nodes.size();
    if (id >= node_to_index.size() || node_to_index[id] == no_index || n < 2) return {};
    const std::uint64_t position = node_to_index[id];
    const std::uint64_t width = n - 1;
    // no_index is the largest 64-bit value, so this keeps position * width + width from wrapping.
    if (position > (no_index - width) / width) return {};
    const std::uint64_t end = position * width + width;
    // The fields are public, so a record whose adjacency is too short for its nodes gives an empty
    // span, not a read past the end.
    if (end > adjacency.size()) return {};
    return std::span<const NumaNodeId>(adjacency).subspan(end - width, width);
}

}  // namespace dorvan
