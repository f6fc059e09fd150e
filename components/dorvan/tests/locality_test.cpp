/*
 * Checks the tier names and the per-thread node lookup against the operating system's own answer,
 * on whatever machine runs the tests.
 */
#include <gtest/gtest.h>

#include <thread>

#include "dorvan/locality.hpp"

namespace {

using dorvan::MemoryTier;

TEST(MemoryTier, TextFormIsTheVariantName) {
    const std::pair<MemoryTier, const char*> cases[] = {
        {MemoryTier::Dram, "Dram"},           {MemoryTier::Hbm, "Hbm"},
        {MemoryTier::Gddr, "Gddr"},           {MemoryTier::HostPinned, "HostPinned"},
        {MemoryTier::Device, "Device"},       {MemoryTier::Persistent, "Persistent"},
        {MemoryTier::Registers, "Registers"}, {MemoryTier::SharedMem, "SharedMem"},
    };
    for (const auto& [tier, name] : cases) {
        EXPECT_EQ(dorvan::to_string(tier), name);
    }
    // These pin the numeric values, because to_string uses them as indices into its name table.
    EXPECT_EQ(static_cast<int>(MemoryTier::HostPinned), 3);
    EXPECT_EQ(static_cast<int>(MemoryTier::SharedMem), 7);
}

TEST(CurrentNumaNode, AgreesWithTheOsAndIsStableWithoutRefresh) {
    const auto os = dorvan::query_cpu_locality_os();
    const auto node = dorvan::current_numa_node();
    EXPECT_EQ(node, os ? os->node : 0u);
    // The second call is answered from this thread's cached value.
    EXPECT_EQ(dorvan::current_numa_node(), node);
    EXPECT_LT(node, 1024u);
}

TEST(CurrentNumaNode, EachThreadCachesItsOwnNode) {
    // The start value is out of range, so the check below fails unless the thread really stored a
    // node.
    dorvan::NumaNodeId other = 9999;
    std::thread([&] { other = dorvan::current_numa_node(); }).join();
    EXPECT_LT(other, 1024u);
}

}  // namespace
