// The allocator's answer to corrupted metadata (double free, a block outside its page, an
// inconsistent remote-free list, an address that does not fit a tagged word): the process ends
// at once, with no message and no unwinding, because nothing the allocator holds can be trusted
// any more and running on would hand out memory that is in use.
#pragma once

#include <cstdlib>

namespace kelvra_core {

[[noreturn, gnu::cold]] inline void corrupted_metadata() { std::abort(); }

inline void abort_unless(bool condition) {
    if (!condition) [[unlikely]]
        corrupted_metadata();
}

}  // namespace kelvra_core
