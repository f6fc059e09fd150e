#include "quellis_scheduler/scope.hpp"

#include <cstring>
#include <limits>

#include "omnar/fatal.hpp"

namespace quellis_scheduler {

namespace worker {

std::size_t indexed_chunk_count(std::size_t len, std::size_t workers) noexcept {
    const std::size_t w = workers == 0 ? 1 : workers;
    const std::size_t with_caller = w == std::numeric_limits<std::size_t>::max() ? w : w + 1;
    return with_caller < len ? with_caller : len;
}

std::pair<std::size_t, std::size_t> indexed_chunk_bounds(std::size_t len, std::size_t chunks, std::size_t i) noexcept {
    const std::size_t q = len / chunks;
    const std::size_t r = len % chunks;
    const std::size_t start = i * q + (i < r ? i : r);
    return {start, start + q + (i < r ? 1 : 0)};
}

}  // namespace worker

void SchedulerScopeState::complete_task() noexcept {
    for (;;) {
        std::uint64_t current = pending_.load(std::memory_order_acquire);
        if (current == 1) {
            std::lock_guard guard(mutex_);
            // Release: the chunk's writes are visible to the waiter that reads 0.
            if (pending_.compare_exchange_strong(current, 0, std::memory_order_acq_rel)) {
                condition_.notify_all();
                return;
            }
        } else if (pending_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel)) {
            return;
        }
    }
}

void SchedulerScopeState::wait() noexcept {
    for (int poll = 0; poll < 131072; ++poll) {
        if (pending_.load(std::memory_order_acquire) == 0) return;
        quellis_utils::cpu_relax();
    }
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return pending_.load(std::memory_order_acquire) == 0; });
}

namespace job {

bool execute_inline(std::byte* payload) noexcept {
    InlineJob chunk;
    std::memcpy(&chunk, payload, sizeof chunk);
    try {
        chunk.call(chunk.body, chunk.start, chunk.end);
    } catch (...) {
        chunk.scope->mark_failed();  // the exception object is released by leaving the handler
    }
    chunk.scope->complete_task();
    chunk.scope->release();
    return true;
}

void drop_inline(std::byte* payload) noexcept {
    InlineJob chunk;
    std::memcpy(&chunk, payload, sizeof chunk);
    chunk.scope->complete_task();
    chunk.scope->release();
}

void drop_consumed(std::byte*) noexcept {}

ScheduledJob make_inline(const InlineJob& chunk) noexcept {
    return ScheduledJob::make(chunk, &execute_inline, &drop_inline);
}

}  // namespace job

namespace {
thread_local std::optional<std::size_t> indexed_region_depth;
}

namespace types {
bool is_in_indexed_region() noexcept { return indexed_region_depth.value_or(0) != 0; }
}  // namespace types

IndexedRegionGuard::IndexedRegionGuard() : previous_(indexed_region_depth) {
    if (previous_ && *previous_ == std::numeric_limits<std::size_t>::max()) {
        omnar::fatal("invariant: indexed-region nesting depth fits usize");
    }
    indexed_region_depth = previous_.value_or(0) + 1;
}

IndexedRegionGuard::~IndexedRegionGuard() { indexed_region_depth = previous_; }

}  // namespace quellis_scheduler
