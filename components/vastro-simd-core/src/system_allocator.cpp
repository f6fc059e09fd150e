// Stand-in until the NUMA-sharded allocator lands: the C library's aligned allocation. Swap the
// two bodies for kelvra_local::allocate / kelvra_local::deallocate; nothing else changes.
#include "system_allocator.hpp"

#include <cstdlib>

namespace vastro_simd_core::detail {

void* allocate_aligned(std::size_t bytes, std::size_t alignment) {
    void* pointer = nullptr;
    if (posix_memalign(&pointer, alignment, bytes) != 0) return nullptr;
    return pointer;
}

void release_aligned(void* pointer, std::size_t /*bytes*/, std::size_t /*alignment*/) {
    std::free(pointer);
}

}  // namespace vastro_simd_core::detail
