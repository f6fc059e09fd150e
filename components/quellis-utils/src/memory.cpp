#include "quellis_utils/memory.hpp"

#include <atomic>
#include <cstdlib>

#include "kelvra_local/alloc.hpp"
#include "kelvra_local/thread_heap.hpp"

namespace quellis_utils {
namespace {

bool kelvra_has_thread_heap() noexcept { return kelvra_local::CACHED_SLOT_PTR != nullptr; }
void kelvra_sweep_thread_heap() noexcept { kelvra_local::idle_sweep(); }

// Two separate atomics rather than one struct: each hook is read on its own, and a
// half-installed pair only means one idle pass sweeps or does not.
std::atomic<bool (*)() noexcept> has_heap_hook{&kelvra_has_thread_heap};
std::atomic<void (*)() noexcept> sweep_hook{&kelvra_sweep_thread_heap};

}  // namespace

void* allocate_deque_storage(std::size_t bytes) {
    void* storage = kelvra_local::allocate(bytes, kDequeStorageAlignment);
    // Out of memory on the job path: a deque that cannot hold its jobs cannot go on.
    if (storage == nullptr) std::abort();
    return storage;
}

void release_deque_storage(void* storage, std::size_t bytes) noexcept {
    kelvra_local::deallocate(storage, bytes, kDequeStorageAlignment);
}

IdleHeapHooks kelvra_idle_heap_hooks() noexcept {
    return {&kelvra_has_thread_heap, &kelvra_sweep_thread_heap};
}

void set_idle_heap_hooks(IdleHeapHooks hooks) noexcept {
    has_heap_hook.store(hooks.has_thread_heap, std::memory_order_release);
    sweep_hook.store(hooks.sweep_thread_heap, std::memory_order_release);
}

IdleHeapHooks idle_heap_hooks() noexcept {
    return {has_heap_hook.load(std::memory_order_acquire),
            sweep_hook.load(std::memory_order_acquire)};
}

}  // namespace quellis_utils
