#include "quellis_utils/thread.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <system_error>

namespace quellis_utils {
namespace {

void futex_wait(std::atomic<std::int32_t>* word, std::int32_t expected) noexcept {
    // Returns at once when *word != expected (EAGAIN), on a wake, or on a signal: the caller
    // re-checks in every case.
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futex_wake_one(std::atomic<std::int32_t>* word) noexcept {
    syscall(SYS_futex, reinterpret_cast<std::int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

std::atomic<std::uint64_t> next_thread_id{1};

std::uint64_t allocate_thread_id() {
    return next_thread_id.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void Parker::park() noexcept {
    // kNotified -> kEmpty consumes a pending token; kEmpty -> kParked announces the sleep.
    // Acquire pairs with the release in `unpark`, so whatever the waker wrote before
    // unparking is visible once we return.
    if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) return;
    for (;;) {
        futex_wait(&state_, kParked);
        std::int32_t expected = kNotified;
        if (state_.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) return;
        // Spurious wake-up: still kParked, sleep again.
    }
}

void Parker::unpark() noexcept {
    if (state_.exchange(kNotified, std::memory_order_release) == kParked) futex_wake_one(&state_);
}

namespace {
// Filled on first use; `spawn_named` fills it with the full name before the body runs.
thread_local std::shared_ptr<void> tls_thread_inner;
}  // namespace

Thread current_thread() {
    if (!tls_thread_inner) {
        tls_thread_inner = std::make_shared<Thread::Inner>(allocate_thread_id(), std::string());
    }
    return Thread(std::static_pointer_cast<Thread::Inner>(tls_thread_inner));
}

void park_current_thread() noexcept { current_thread().inner_->parker.park(); }

std::uint64_t current_thread_id() { return current_thread().id(); }

std::string os_thread_name(const std::string& name) { return name.substr(0, 15); }

std::optional<std::thread> spawn_named(std::string name, std::function<void()> body) {
    auto inner = std::make_shared<Thread::Inner>(allocate_thread_id(), std::move(name));
    try {
        return std::thread([inner, body = std::move(body)]() mutable {
            tls_thread_inner = inner;
            pthread_setname_np(pthread_self(), os_thread_name(inner->name).c_str());
            body();
        });
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

}  // namespace quellis_utils
