// The two calls through which AlignedVec reaches the system allocator: an aligned allocation
// (null when memory is exhausted) and a sized release that accepts blocks from any thread.
#pragma once

#include <cstddef>

namespace vastro_simd_core::detail {

void* allocate_aligned(std::size_t bytes, std::size_t alignment);
void release_aligned(void* pointer, std::size_t bytes, std::size_t alignment);

}  // namespace vastro_simd_core::detail
