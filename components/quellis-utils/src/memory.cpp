#include "quellis_utils/memory.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace quellis_utils {
namespace {

// Two separate atomics rather than one struct: each hook is read on its own, and a
// half-installed pair only means one idle pass sweeps or does not.
std::atomic<bool (*)() noexcept> has_heap_hook{nullptr};
std::atomic<void (*)() noexcept> sweep_hook{nullptr};

}  // namespace

void* allocate_deque_storage(std::size_t bytes) {
    void* storage = ::operator new(bytes, std::align_val_t{kDequeStorageAlignment}, std::nothrow);
    if (storage == nullptr) std::abort();
    return storage;
}

void release_deque_storage(void* storage, std::size_t bytes) noexcept {
    ::operator delete(storage, bytes, std::align_val_t{kDequeStorageAlignment});
}

void set_idle_heap_hooks(IdleHeapHooks hooks) noexcept {
    has_heap_hook.store(hooks.has_thread_heap, std::memory_order_release);
    sweep_hook.store(hooks.sweep_thread_heap, std::memory_order_release);
}

IdleHeapHooks idle_heap_hooks() noexcept {
    return {has_heap_hook.load(std::memory_order_acquire), sweep_hook.load(std::memory_order_acquire)};
}

}  // namespace quellis_utils
