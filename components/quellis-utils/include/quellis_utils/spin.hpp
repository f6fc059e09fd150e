// The processor's pause hint and the cache-line size that every shared counter is padded to.
//
// Counters written by different threads (deque ends, ring cursors, scheduler counters, pool
// shards) each sit on their own line so that one thread's writes never evict another's.
#pragma once

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quellis_utils {

inline constexpr std::size_t kCacheLine = 64;

// One spin-wait iteration: tells the core we are busy-waiting (frees the sibling hyperthread,
// avoids the memory-order mis-speculation penalty when the awaited line changes).
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}

// A value alone on its cache line(s).
template <class T>
struct alignas(kCacheLine) CachePadded {
    T value{};
};

}  // namespace quellis_utils
