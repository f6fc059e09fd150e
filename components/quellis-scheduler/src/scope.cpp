#include "quellis_scheduler/scope.hpp"

#include <cstring>
#include <limits>

#include "base/cpu.hpp"
#include "base/fatal.hpp"

namespace quellis_scheduler {

namespace worker {

std::size_t indexed_chunk_count(std::size_t len, std::size_t workers) noexcept {
    const std::size_t w = workers == 0 ? 1 : workers;
    const std::size_t with_caller = w == std::numeric_limits<std::size_t>::max() ? w : w + 1;
    return with_caller < len ? with_caller : len;
}

std::pair<std::size_t, std::size_t> indexed_chunk_bounds(std::size_t len, std::size_t chunks,
                                                         std::size_t i) noexcept {
    const std::size_t q = len / chunks;
    const std::size_t r = len % chunks;
    const std::size_t start = i * q + (i < r ? i : r);
    return {start, start + q + (i < r ? 1 : 0)};
}

}  // namespace worker

namespace {

// The calling thread's scope kept for its next loop, with the reference that keeps it.
struct CachedScope {
    SchedulerScopeState* scope = nullptr;
    ~CachedScope() {
        if (scope != nullptr) scope->release();
    }
};

thread_local CachedScope cached_scope;

}  // namespace

SchedulerScopeState* SchedulerScopeState::create(std::uint64_t chunks) {
    SchedulerScopeState*& cached = cached_scope.scope;
    // Acquire: pairs with every other holder's acq_rel release, so with only the cache's
    // reference left, no chunk or waiter touches the scope any more and it is ours to reset.
    // The reset needs no ordering of its own: chunks reach the scope through the admission
    // ring's release and acquire.
    if (cached != nullptr && cached->refs_.load(std::memory_order_acquire) == 1) {
        cached->pending_.store(chunks, std::memory_order_relaxed);
        cached->failed_.store(false, std::memory_order_relaxed);
        cached->refs_.store(chunks + 2, std::memory_order_relaxed);
        return cached;
    }
    // Still held (a chunk between its completion and its release): the last holder frees it.
    if (cached != nullptr) cached->release();
    cached = new SchedulerScopeState(chunks, chunks + 2);  // the cache, the caller, the chunks
    return cached;
}

void SchedulerScopeState::complete_task() noexcept {
    // One read-modify-write per chunk: a read followed by a compare-and-swap would fetch the
    // line twice while the other chunks and the polling caller pull it away in between.
    // Sequentially consistent (acq_rel at least: the chunk's writes are visible to the
    // waiter that reads 0): with the waiter's seq_cst raise of `sleepers_` before its read of
    // pending, either that read sees 0 or the load below sees the sleeper.
    if (pending_.fetch_sub(1) != 1 || sleepers_.load() == 0) return;
    // A sleeper checked pending under the mutex and holds it until it sleeps, so taking the
    // mutex orders this notification after that sleep. The chunk's own reference keeps the
    // scope alive meanwhile.
    std::lock_guard guard(mutex_);
    condition_.notify_all();
}

void SchedulerScopeState::wait() noexcept {
    for (int poll = 0; poll < 131072; ++poll) {
        if (pending_.load(std::memory_order_acquire) == 0) return;
        base::cpu_relax();
    }
    std::unique_lock lock(mutex_);
    sleep(lock, std::nullopt);
}

void SchedulerScopeState::sleep_while_pending(std::chrono::microseconds limit) noexcept {
    std::unique_lock lock(mutex_);
    sleep(lock, std::chrono::steady_clock::now() + limit);
}

void SchedulerScopeState::sleep(
    std::unique_lock<std::mutex>& lock,
    std::optional<std::chrono::steady_clock::time_point> deadline) noexcept {
    sleepers_.fetch_add(1);  // seq_cst, before the read of pending (see `complete_task`)
    const auto done = [this] { return pending_.load() == 0; };
    if (deadline) {
        condition_.wait_until(lock, *deadline, done);
    } else {
        condition_.wait(lock, done);
    }
    sleepers_.fetch_sub(1, std::memory_order_relaxed);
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
        base::fatal("invariant: indexed-region nesting depth fits usize");
    }
    indexed_region_depth = previous_.value_or(0) + 1;
}

IndexedRegionGuard::~IndexedRegionGuard() { indexed_region_depth = previous_; }

}  // namespace quellis_scheduler
