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

// Asks for the line holding `address` in a writable state ahead of a write, so that the
// transfer from another core overlaps whatever comes before the write. A hint only: it never
// faults, and processors without the instruction treat it as a no-op.
inline void prefetch_for_write(const void* address) noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __asm__ __volatile__("prefetchw %0" : : "m"(*static_cast<const char*>(address)));
#else
    __builtin_prefetch(address, 1);
#endif
}

// A value alone on its cache line(s).
template <class T>
struct alignas(kCacheLine) CachePadded {
    T value{};
};

}  // namespace quellis_utils
