// Node-aware release of allocator blocks, and the process-wide count of releases.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dorvan/locality.hpp"

namespace vastro_simd_core::numa {

// Incremented by every drop of a non-empty AlignedVec and every dealloc_on_node.
extern std::atomic<std::uint64_t> ALLOC_GENERATION;

class NumaAllocator {
public:
    // Releases a block of the system allocator; a null pointer is ignored.
    virtual void dealloc_on_node(void* pointer, std::size_t alignment, std::size_t size,
                                 dorvan::NumaNodeId node) const = 0;

protected:
    ~NumaAllocator() = default;
};

// Stateless handle on the system allocator. The node is not consulted: a block goes back to the
// heap or pool that owns it, wherever that is.
class KelvraNumaAllocator final : public NumaAllocator {
public:
    void dealloc_on_node(void* pointer, std::size_t alignment, std::size_t size,
                         dorvan::NumaNodeId node) const override;
};

}  // namespace vastro_simd_core::numa
