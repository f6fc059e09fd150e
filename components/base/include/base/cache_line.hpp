// The cache-line size that every shared counter is padded to.
//
// Values written by different threads (deque ends, ring cursors, scheduler counters, pool
// shards, allocator pool heads) each sit on their own line, so that one thread's writes never
// evict another's. Pad with `alignas(base::kCacheLine)` on a member or wrap in `CachePadded`.
#pragma once

#include <cstddef>

namespace base {

inline constexpr std::size_t kCacheLine = 64;

// A value alone on its cache line(s).
template <class T>
struct alignas(kCacheLine) CachePadded {
    T value{};
};

}  // namespace base
