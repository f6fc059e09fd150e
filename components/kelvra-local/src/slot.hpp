// The thread-local slot that holds a thread's heap and destroys it at thread exit.
#pragma once

#include "kelvra_local/thread_heap.hpp"

namespace kelvra_local {

// The calling thread's heap, registering the slot's thread-exit destructor on first use and
// caching the heap in CACHED_SLOT_PTR; null once the slot has been destroyed.
ThreadAllocator* attach_thread_heap();

}  // namespace kelvra_local
