/*
 * Tests topology detection from its parts to the whole: first the text parsers, then the table
 * builders on hand-made nodes, then full detection. The detection tests build a temporary
 * directory tree shaped like sysfs, fill it through the fixture's helpers and run detect_from on
 * it with a chosen processor count, so their results do not depend on the host. Broken invariants
 * are observed as exceptions and compared by message. The last test alone reads the real machine
 * and checks only relations that hold on any host.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "base/fatal.hpp"
#include "dorvan/topology.hpp"

namespace dorvan {
// GoogleTest finds this overload through the argument's namespace, so it must stay in `dorvan`;
// without it, a failure would print the node as raw bytes.
void PrintTo(const NumaNode& node, std::ostream* out) {
    *out << "node " << node.id << " cpus " << testing::PrintToString(node.cpus) << " distances "
         << testing::PrintToString(node.distances);
}
}  // namespace dorvan

namespace {

namespace fs = std::filesystem;
using dorvan::CacheLevel;
using dorvan::CpuTopology;
using dorvan::NumaNode;
using dorvan::no_index;
using dorvan::no_node;
using Cpus = std::vector<std::uint32_t>;

// Both ends are included, so range(0, 32767) has 32768 values. `last` must not be below `first`,
// or the unsigned size goes wrong.
Cpus range(std::uint32_t first, std::uint32_t last) {
    Cpus cpus(last - first + 1);
    std::iota(cpus.begin(), cpus.end(), first);
    return cpus;
}

// ---------------------------------------------------------------------------------------------
// parse_cpu_list

struct CpuListCase {
    const char* text;
    Cpus expected;
};

class ParseCpuList : public testing::TestWithParam<CpuListCase> {};

TEST_P(ParseCpuList, FollowsTheLenientGrammar) {
    // The text is repeated in the message because the generated case names carry only an index.
    EXPECT_EQ(dorvan::parse_cpu_list(GetParam().text), GetParam().expected)
        << '"' << GetParam().text << '"';
}

// Items are not trimmed one by one, so "0, 1" loses " 1". In "1-2-3" the first dash splits off
// "2-3", which is no number. "0-40000" is dropped whole because its end is out of range, and "-4"
// has an empty start.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseCpuList,
    testing::Values(CpuListCase{"0-3,8,10-11", {0, 1, 2, 3, 8, 10, 11}},
                    CpuListCase{" 0-1\n", {0, 1}}, CpuListCase{"", {}}, CpuListCase{"\n", {}},
                    CpuListCase{"0-3,2", {0, 1, 2, 3, 2}}, CpuListCase{"1,,2", {1, 2}},
                    CpuListCase{"0, 1", {0}}, CpuListCase{"+4", {4}},
                    CpuListCase{"-4,3-1,1-2-3,0-40000,40000", {}},
                    CpuListCase{"32767,32768", {32767}}, CpuListCase{"+1-+2", {1, 2}},
                    CpuListCase{"1-", {}}, CpuListCase{"a,5", {5}}));

TEST(ParseCpuListCap, StopsAt32768Values) {
    // The range alone fills all 32768 places, so the 5 is never taken.
    EXPECT_EQ(dorvan::parse_cpu_list("0-32767,5"), range(0, 32767));
    // A range that would overflow the cap is cut short, not dropped.
    const auto cut = dorvan::parse_cpu_list("0-32766,7,100-200");
    // The first range gives 32767 values, 7 takes the last place, and 100-200 finds no room.
    ASSERT_EQ(cut.size(), 32768u);
    EXPECT_EQ(cut.back(), 7u);
    // After 32766 values there is room for two, so the range ends at min(201, 102) and adds only
    // 100 and 101.
    const auto partial = dorvan::parse_cpu_list("0-32765,100-200");
    ASSERT_EQ(partial.size(), 32768u);
    EXPECT_EQ(partial[32766], 100u);
    EXPECT_EQ(partial[32767], 101u);
}

// ---------------------------------------------------------------------------------------------
// Cache sizes

TEST(ParseCacheSize, UnitsAndRejections) {
    // Two overflows differ here: the twenty nines do not fit in 64 bits at all, while the largest
    // 64-bit number fits and overflows only once "K" multiplies it. "32KB" ends in no known unit,
    // so the whole text is parsed as a number and refused.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"32K", 32768},
        {"1m", 1048576},
        {"2G", 2147483648ull},
        {"512", 512},
        {" 48 K\n", 49152},
        {"0K", std::nullopt},
        {"K", std::nullopt},
        {"0", std::nullopt},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551615K", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"32KB", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(dorvan::parse_cache_size(text), expected) << '"' << text << '"';
    }
}

// ---------------------------------------------------------------------------------------------
// Table builders

NumaNode node(dorvan::NumaNodeId id, std::vector<std::uint32_t> distances) {
    return NumaNode{id, {}, std::move(distances)};
}

// `first_row` is the expected order for the first node only; the other nodes are there to supply
// ids.
struct AdjacencyCase {
    std::vector<NumaNode> nodes;
    std::vector<dorvan::NumaNodeId> first_row;
};

TEST(BuildAdjacentNodes, RowsByIdOrByPositionAndStableTies) {
    const AdjacencyCase cases[] = {
        // The row is longer than the highest id (3), so it is indexed by id.
        {{node(0, {10, 20, 30, 40}), node(1, {}), node(3, {})}, {1, 3}},
        // Not longer than the highest id: indexed by position.
        {{node(0, {10, 40, 20}), node(1, {}), node(3, {})}, {3, 1}},
        // Equal distances keep ascending id.
        {{node(0, {10, 20, 20}), node(1, {}), node(2, {})}, {1, 2}},
        // A missing entry counts as 20, placing node 1 after node 2 at 15.
        {{node(0, {10}), node(1, {}), node(2, {})}, {1, 2}},
        {{node(0, {10, 0, 15}), node(1, {}), node(2, {})}, {1, 2}},
        {{node(0, {10, 30, 15}), node(1, {}), node(2, {})}, {2, 1}},
    };
    for (const auto& c : cases) {
        const auto adjacency = dorvan::build_adjacent_nodes(c.nodes);
        // This must stop the test on failure, since the iterator arithmetic below relies on the
        // size.
        ASSERT_EQ(adjacency.size(), c.nodes.size() * (c.nodes.size() - 1));
        EXPECT_EQ(std::vector(adjacency.begin(), adjacency.begin() + c.first_row.size()),
                  c.first_row);
    }
    EXPECT_TRUE(dorvan::build_adjacent_nodes(std::vector{node(0, {10})}).empty());
}

TEST(BuildAdjacentNodes, ManyNodesUseTheSameRule) {
    // 200 nodes whose default rows say 10 to itself and 20 elsewhere: ascending ids.
    std::vector<NumaNode> nodes;
    // Each row has 200 entries and the highest id is 199, so the rows are read by id.
    for (std::uint32_t id = 0; id < 200; ++id) {
        std::vector<std::uint32_t> row(200, 20);
        row[id] = 10;
        nodes.push_back(node(id, row));
    }
    const auto adjacency = dorvan::build_adjacent_nodes(nodes);
    ASSERT_EQ(adjacency.size(), 200u * 199u);
    // Row 150 starts at 199 * 150. Ids 0 to 149 fill its first 150 places and the node skips
    // itself, so place 150 holds 151.
    EXPECT_EQ(adjacency[199 * 150 + 0], 0u);
    EXPECT_EQ(adjacency[199 * 150 + 150], 151u);
}

TEST(BuildProcessorToNode, LaterNodeWinsAndLengthCoversEveryName) {
    // CPU 5 is named twice and the later node 2 wins; it also stretches the table to six entries
    // although the count is 3.
    const std::vector<dorvan::CpuNodePair> pairs = {{0, 0}, {5, 0}, {5, 2}};
    EXPECT_EQ(dorvan::build_processor_to_node(3, pairs),
              (Cpus{0, no_node, no_node, no_node, no_node, 2}));
    // A count of 0 is raised to 1, so the table is never empty.
    EXPECT_EQ(dorvan::build_processor_to_node(0, {}), Cpus{no_node});
    // The limit itself is still accepted; the fatal cases further down start at 32769.
    EXPECT_EQ(dorvan::build_processor_to_node(32768, {}).size(), 32768u);
}

// Runs `call` and returns the message of the fatal assertion it raises, or a fixed text when it
// raises none, so both outcomes can be compared as strings. It relies on base::fatal throwing
// base::FatalAssertion.
template <typename F>
std::string fatal_text(F&& call) {
    try {
        call();
    } catch (const base::FatalAssertion& error) {
        return error.what();
    }
    return "(no fatal assertion)";
}

TEST(TableBuilders, BrokenInvariantsAreFatalWithFixedTexts) {
    EXPECT_EQ(fatal_text([] { dorvan::build_processor_to_node(32769, {}); }),
              "invariant check failed: processor count 32769 exceeds maximum limit of 32768");
    EXPECT_EQ(fatal_text([] {
                  // The message reports the length the table would need, 40000 + 1, and not the
                  // processor count of 1 passed in.
                  const std::vector<dorvan::CpuNodePair> pairs = {{40000, 0}};
                  dorvan::build_processor_to_node(1, pairs);
              }),
              "invariant check failed: processor count 40001 exceeds maximum limit of 32768");
    // Ids run from 0 to 1023, so 1024 is the first one refused.
    EXPECT_EQ(fatal_text([] { dorvan::build_node_to_index(std::vector{node(1024, {})}); }),
              "invariant check failed: NUMA node ID 1024 exceeds maximum limit of 1024");
    EXPECT_EQ(fatal_text([] {
                  dorvan::build_node_to_index(std::vector{node(1, {}), node(1, {})});
              }),
              "invariant check failed: duplicate NUMA node ID 1 found in topology");
    EXPECT_EQ(dorvan::build_node_to_index({}), std::vector<std::uint64_t>{no_index});
}

// ---------------------------------------------------------------------------------------------
// Detection against fake sysfs trees

class FakeSysfs : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/dorvan-sysfs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        // Both directories exist but are empty at the start, so a test that needs them missing has
        // to remove them.
        fs::create_directories(node_dir());
        fs::create_directories(cpu_dir());
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path node_dir() const { return root_ / "devices/system/node"; }
    fs::path cpu_dir() const { return root_ / "devices/system/cpu"; }

    // Creates the parent directories first, because an output stream does not create them and
    // would silently write nothing.
    void write(const fs::path& path, std::string_view text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // An absent optional leaves the file out, which differs from passing an empty text: that
    // creates an empty file.
    void add_node(std::string_view entry, std::optional<std::string_view> cpulist,
                  std::optional<std::string_view> distance) {
        fs::create_directories(node_dir() / entry);
        if (cpulist) write(node_dir() / entry / "cpulist", *cpulist);
        if (distance) write(node_dir() / entry / "distance", *distance);
    }
    // Only the line size may be left out, as it is the one file whose absence does not discard a
    // cache.
    void add_cache(int cpu, int index, std::string_view level, std::string_view size,
                   std::string_view shared, std::optional<std::string_view> line) {
        const auto dir =
            cpu_dir() / ("cpu" + std::to_string(cpu)) / "cache" / ("index" + std::to_string(index));
        write(dir / "level", level);
        write(dir / "size", size);
        write(dir / "shared_cpu_list", shared);
        if (line) write(dir / "coherency_line_size", *line);
    }
    CpuTopology detect(std::uint64_t processors) const {
        return CpuTopology::detect_from(root_.string(), processors);
    }

    fs::path root_;
};

TEST_F(FakeSysfs, NoNodeDirectoryGivesOneNodeWithoutCaches) {
    // Removes what SetUp created, so the node directory cannot be opened and detection takes the
    // single-node path.
    fs::remove_all(root_ / "devices");
    const auto topology = detect(4);
    ASSERT_EQ(topology.nodes.size(), 1u);
    EXPECT_EQ(topology.nodes[0], (NumaNode{0, {0, 1, 2, 3}, {10}}));
    EXPECT_EQ(topology.processor_to_node, (Cpus{0, 0, 0, 0}));
    EXPECT_EQ(topology.node_to_index, std::vector<std::uint64_t>{0});
    EXPECT_TRUE(topology.adjacency.empty());
    EXPECT_EQ(topology.logical_processor_count, 4u);
    EXPECT_FALSE(topology.caches.has_value());
    EXPECT_TRUE(topology.adjacent_nodes(0).empty());
    EXPECT_EQ(CpuTopology::single_node(0).logical_processor_count, 1u);
}

TEST_F(FakeSysfs, NodesWithGapsShortAndLongRowsAndUnreadableFiles) {
    add_node("node0", "0-1\n", "10 20 30 40\n");  // indexed by id: 1 at 20, 3 at 40
    add_node("node1", "2-3", "20 10 15 x\n");     // node 3 (position 2) at 15; x is skipped
    add_node("node3", "6,7", std::nullopt);       // default row: 20 to every other node
    // Node 4's files are looked up as node4/..., so this entry's own files are never read.
    add_node("node+4", "8", "10");
    // "node1024" is past the highest id, "nodeX", "node" and "node+" have no number after the
    // prefix, and the last two lack the prefix.
    for (const char* ignored : {"node1024", "nodeX", "node", "node+", "possible", "online"}) {
        fs::create_directories(node_dir() / ignored);
    }
    const auto topology = detect(2);

    ASSERT_EQ(topology.nodes.size(), 4u);
    EXPECT_EQ(topology.nodes[0], (NumaNode{0, {0, 1}, {10, 20, 30, 40}}));
    EXPECT_EQ(topology.nodes[1], (NumaNode{1, {2, 3}, {20, 10, 15}}));
    EXPECT_EQ(topology.nodes[2], (NumaNode{3, {6, 7}, {20, 20, 10, 20}}));
    EXPECT_EQ(topology.nodes[3], (NumaNode{4, {}, {20, 20, 20, 10}}));
    // The count is 2, but CPU 7 is named, so the table has eight entries; nobody names CPUs 4 and
    // 5.
    EXPECT_EQ(topology.processor_to_node, (Cpus{0, 0, 1, 1, no_node, no_node, 3, 3}));
    // Id 2 is a gap and gets no_index, while ids 3 and 4 map to positions 2 and 3.
    EXPECT_EQ(topology.node_to_index, (std::vector<std::uint64_t>{0, 1, no_index, 2, 3}));
    EXPECT_EQ(topology.logical_processor_count, 2u);

    const auto row = [&](dorvan::NumaNodeId id) {
        const auto view = topology.adjacent_nodes(id);
        return std::vector<dorvan::NumaNodeId>(view.begin(), view.end());
    };
    // Four values do not reach past the highest id (4), so every row here is read by position.
    EXPECT_EQ(row(0), (std::vector<dorvan::NumaNodeId>{1, 3, 4}));
    // Row 20 10 15 by position: node 0 is at 20, node 3 at 15, and node 4 lies past the end and
    // counts as 20. Sorted stably, that is 3, 0, 4.
    EXPECT_EQ(row(1), (std::vector<dorvan::NumaNodeId>{3, 0, 4}));
    EXPECT_EQ(row(3), (std::vector<dorvan::NumaNodeId>{0, 1, 4}));
    EXPECT_EQ(row(4), (std::vector<dorvan::NumaNodeId>{0, 1, 3}));
    // Id 2 lies inside the table but has no node, and id 5 lies past its end; both give an empty
    // span.
    EXPECT_TRUE(row(2).empty());
    EXPECT_TRUE(row(5).empty());
}

TEST_F(FakeSysfs, MissingDistanceEntryIsTwenty) {
    add_node("node0", "0", "10");
    add_node("node1", "1", "10 10");
    const auto topology = detect(1);
    // Node 0 reaches node 1 at 20 (missing); node 1's row is by id and says 10 to node 0.
    EXPECT_EQ(topology.adjacency, (std::vector<dorvan::NumaNodeId>{1, 0}));
}

TEST_F(FakeSysfs, UnreadableCpuListAndDistanceFallBack) {
    add_node("node0", "0-1", "10 21");
    add_node("node1", std::nullopt, std::nullopt);
    // Directories in place of the files: opened but never read, even by root.
    fs::create_directories(node_dir() / "node1/cpulist");
    fs::create_directories(node_dir() / "node1/distance");
    const auto topology = detect(4);
    EXPECT_TRUE(topology.nodes[1].cpus.empty());
    // With two nodes, node 1 is at position 1, so the default row is 20 10.
    EXPECT_EQ(topology.nodes[1].distances, (Cpus{20, 10}));
}

TEST_F(FakeSysfs, NonUtf8FilesCountAsUnreadable) {
    add_node("node0", "0-1", "10 20");
    // The literal is split because a hex escape takes in every hex digit that follows: "\xFF2"
    // would be read as one escape.
    add_node("node1",
             "\xFF"
             "2-3",
             "\xFF");
    const auto topology = detect(4);
    EXPECT_TRUE(topology.nodes[1].cpus.empty());
    EXPECT_EQ(topology.nodes[1].distances, (Cpus{20, 10}));
}

TEST_F(FakeSysfs, DuplicateIdsEndDetection) {
    add_node("node1", "0", "10");
    // Leading zeros are valid in the number grammar, so this entry is also id 1.
    add_node("node01", "1", "10");
    EXPECT_EQ(fatal_text([&] { detect(2); }),
              "invariant check failed: duplicate NUMA node ID 1 found in topology");
}

TEST_F(FakeSysfs, ProcessorTableCoversTheCountAndEveryNamedCpu) {
    add_node("node0", "0-1", "10");
    // CPUs 2 and 3 are in the count but in no node's list, so they stay in the table as no_node.
    EXPECT_EQ(detect(4).processor_to_node, (Cpus{0, 0, no_node, no_node}));
}

TEST_F(FakeSysfs, CachesAreCollectedDistinctAndInOrder) {
    add_node("node0", "0-1", "10");
    // Both CPUs share the L3; each has its own L1d and L1i of equal shape (which collapse).
    for (int cpu = 0; cpu < 2; ++cpu) {
        const std::string self = std::to_string(cpu);
        add_cache(cpu, 0, "1\n", "32K\n", self, "64\n");
        // This differs from index 0 only in its line ends, which parsing trims away, so the two
        // compare equal.
        add_cache(cpu, 1, "1", "32K", self, "64");
        add_cache(cpu, 2, "2", "512K", self, "0");           // line size 0: absent
        add_cache(cpu, 3, "3", "16M", "0-1", std::nullopt);  // unreadable line size
        add_cache(cpu, 4, "4", "1M", self, "64");            // level 4: skipped
        add_cache(cpu, 5, "2", "0K", self, "64");            // zero size: skipped
        add_cache(cpu, 6, "2", "1K", "", "64");              // empty sharing list: skipped
    }
    fs::create_directories(cpu_dir() / "cpufreq");
    fs::create_directories(cpu_dir() / "cpu2");  // no cache directory
    // index10 sorts after index2 by number, not by name.
    add_cache(0, 10, "2", "2M", "0", "128");

    const auto topology = detect(2);
    ASSERT_TRUE(topology.caches.has_value());
    // All of cpu0 comes first, with index10 last, and then cpu1. The L3 is missing from the cpu1
    // part because it was already seen under cpu0.
    const std::vector<CacheLevel> expected = {
        {1, 32768, 64, {0}},
        {2, 524288, std::nullopt, {0}},
        {3, 16u << 20, std::nullopt, {0, 1}},
        {2, 2u << 20, 128, {0}},
        {1, 32768, 64, {1}},
        {2, 524288, std::nullopt, {1}},
    };
    EXPECT_EQ(*topology.caches, expected);
}

TEST_F(FakeSysfs, NoUsableCacheGivesAbsent) {
    add_node("node0", "0", "10");
    // The only cache has a level outside 1 to 3, so nothing is collected and the result is absent
    // rather than an empty list.
    add_cache(0, 0, "9", "32K", "0", "64");
    EXPECT_FALSE(detect(1).caches.has_value());
}

TEST(RealTopology, DescribesThisMachineConsistently) {
    const auto topology = CpuTopology::detect();
    ASSERT_TRUE(topology.has_value());
    EXPECT_GE(topology->nodes.size(), 1u);
    EXPECT_EQ(topology->logical_processor_count, dorvan::logical_processor_count());
    // The table may be longer than the count, since node lists can name CPUs this process may not
    // run on.
    EXPECT_GE(topology->processor_to_node.size(), topology->logical_processor_count);
    const std::size_t n = topology->nodes.size();
    // This holds for one node as well, where both sides are 0.
    EXPECT_EQ(topology->adjacency.size(), n * (n - 1));
}

}  // namespace
