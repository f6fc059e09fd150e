// AlignedVec's blocks come from the system's own allocator: small panels from the calling
// thread's heap without locking, large ones from its large-block path.
#include "system_allocator.hpp"

#include "kelvra_local/alloc.hpp"

namespace vastro_simd_core::detail {

void* allocate_aligned(std::size_t bytes, std::size_t alignment) {
    return kelvra_local::allocate(bytes, alignment);
}

void release_aligned(void* pointer, std::size_t bytes, std::size_t alignment) {
    kelvra_local::deallocate(pointer, bytes, alignment);
}

}  // namespace vastro_simd_core::detail
