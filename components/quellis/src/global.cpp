#include "quellis/global.hpp"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <utility>

namespace quellis::global {
namespace {

std::mutex& init_mutex() {
    static auto* mutex = new std::mutex;  // leaked: usable until the process ends
    return *mutex;
}

// Leaked like the executor it shares; forgotten in a fork child, which builds its own.
std::atomic<Quellis*> runtime{nullptr};

void lock_before_fork() { init_mutex().lock(); }
void unlock_in_parent() { init_mutex().unlock(); }
void reset_in_child() {
    runtime.store(nullptr, std::memory_order_relaxed);
    init_mutex().unlock();
}

}  // namespace

Quellis& global() {
    if (Quellis* handle = runtime.load(std::memory_order_acquire)) return *handle;
    std::lock_guard guard(init_mutex());
    if (Quellis* handle = runtime.load(std::memory_order_relaxed)) return *handle;
    // The executor first: its fork handlers are then registered before ours, so fork's prepare
    // step (which runs them in reverse order) takes our lock before the executor's, the order
    // this function takes them in. The other order deadlocks a fork against a first call here.
    auto executor = quellis_executor::shared();
    static const bool fork_handlers = [] {
        return pthread_atfork(&lock_before_fork, &unlock_in_parent, &reset_in_child) == 0;
    }();
    (void)fork_handlers;
    auto* handle = new Quellis{std::move(executor)};
    runtime.store(handle, std::memory_order_release);
    return *handle;
}

}  // namespace quellis::global
