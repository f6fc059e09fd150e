// The processor hints that busy-waiting and write-ahead code use.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>  // _mm_pause only: the wider intrinsics headers cost every includer
#endif

namespace base {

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

}  // namespace base
