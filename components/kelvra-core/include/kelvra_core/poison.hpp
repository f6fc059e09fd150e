// The allocator's memory as AddressSanitizer sees it. Segments and large mappings come straight
// from mmap, so to the sanitizer every byte in them is addressable: an overflow out of a block
// into its neighbour, or a use after free, would go unseen. In an AddressSanitizer build the
// allocator therefore poisons what it keeps but has not handed out (an installed page's blocks,
// freed blocks, the bytes of a block past the request, a large mapping's tail, a cached large
// block) and unpoisons a block as it hands it out. In every other build these functions are empty
// and the compiler drops them.
//
// The allocator's own words inside poisoned memory (the free-list link in a free block's first
// 8 bytes) are touched only through `load_link` / `store_link` (segment.hpp), which unpoison the
// word for the one access and put its state back.
#pragma once

#include <cstddef>

#include "base/sanitizer.hpp"

#if defined(BASE_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#endif

namespace kelvra_core {

#if defined(BASE_ADDRESS_SANITIZER)

inline constexpr bool poisoning = true;

inline void poison(const void* p, std::size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
inline void unpoison(const void* p, std::size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }

// Makes `n` bytes at `p` addressable for its lifetime and leaves them as poisoned as it found them.
class Unpoisoned {
public:
    Unpoisoned(const void* p, std::size_t n)
        : p_(p),
          n_(n),
          was_poisoned_(__asan_region_is_poisoned(const_cast<void*>(p), n) != nullptr) {
        unpoison(p, n);
    }
    ~Unpoisoned() {
        if (was_poisoned_) poison(p_, n_);
    }
    Unpoisoned(const Unpoisoned&) = delete;
    Unpoisoned& operator=(const Unpoisoned&) = delete;

private:
    const void* p_;
    std::size_t n_;
    bool was_poisoned_;
};

#else

inline constexpr bool poisoning = false;

inline void poison(const void*, std::size_t) {}
inline void unpoison(const void*, std::size_t) {}

struct Unpoisoned {
    Unpoisoned(const void*, std::size_t) {}
};

#endif

}  // namespace kelvra_core
