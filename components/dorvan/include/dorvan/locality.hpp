// Thread locality and memory kinds: the small vocabulary that the topology library, the
// allocator, the scheduler and the GPU backend share.
//
// `current_numa_node` sits on the allocator's mapping paths: after a thread's first query it is
// a single thread-local read. It never refreshes itself; only the segment pool's miss counter
// calls `refresh_numa_node`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dorvan {

using NumaNodeId = std::uint32_t;

enum class MemoryTier : std::uint8_t {
    Dram = 0,
    Hbm = 1,
    Gddr = 2,
    HostPinned = 3,
    Device = 4,
    Persistent = 5,
    Registers = 6,
    SharedMem = 7,
};

// The variant name exactly as written above ("HostPinned", "SharedMem", ...).
std::string_view to_string(MemoryTier tier);

// What a GPU device records about itself; built once per device and never read afterwards.
struct GpuTopology {
    std::uint32_t subgroup_size = 0;
    MemoryTier memory_tier = MemoryTier::Dram;
    std::uint64_t memory_bytes = 0;
    std::uint32_t compute_units = 0;
};

struct CpuLocality {
    std::uint32_t cpu;
    NumaNodeId node;
};

// getcpu() of the calling thread; empty when the call fails or reports a CPU >= 32768 or a
// node >= 1024.
std::optional<CpuLocality> query_cpu_locality_os();

// The calling thread's node, cached per thread on first use (node 0 when the OS cannot say).
NumaNodeId current_numa_node();

// Queries the OS again and overwrites the thread's cached node (node 0 when it cannot say).
NumaNodeId refresh_numa_node();

}  // namespace dorvan
