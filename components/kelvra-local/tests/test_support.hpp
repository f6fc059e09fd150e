// Helpers shared by the thread-heap tests.
#pragma once

#include <thread>

#include "kelvra_core/segment.hpp"
#include "kelvra_local/alloc.hpp"

namespace kelvra_test {

// Runs `body` on a thread of its own, so that it starts without a heap and its heap is destroyed
// when it ends.
template <typename F>
void on_fresh_thread(F&& body) {
    std::thread(std::forward<F>(body)).join();
}

inline kelvra_core::Page& page_of(void* p) {
    return kelvra_core::segment_of(p)
        ->descriptors[kelvra_core::page_index_of(reinterpret_cast<std::uintptr_t>(p))];
}

inline bool is_large(void* p) { return page_of(p).block_size == 0; }

}  // namespace kelvra_test
