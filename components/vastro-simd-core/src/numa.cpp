#include "vastro_simd_core/numa.hpp"

#include "system_allocator.hpp"

namespace vastro_simd_core::numa {

// Nothing in the system reads it; it only counts, so relaxed increments suffice.
std::atomic<std::uint64_t> ALLOC_GENERATION{0};

void KelvraNumaAllocator::dealloc_on_node(void* pointer, std::size_t alignment, std::size_t size,
                                          dorvan::NumaNodeId /*node*/) const {
    if (pointer == nullptr) return;
    detail::release_aligned(pointer, size, alignment);
    ALLOC_GENERATION.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vastro_simd_core::numa
