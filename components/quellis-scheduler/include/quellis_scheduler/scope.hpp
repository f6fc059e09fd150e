// What one parallel index loop is made of: the chunking rule, the loop's completion scope, the
// chunk job that runs on a worker, and the thread-local nesting guard that makes a loop
// started inside another loop's chunk run inline.
//
// Every chunk job completes its scope exactly once, whether it runs, fails or is released
// unrun, so the waiting caller can never hang; the caller returns only after the count of
// outstanding chunks reached 0, so no chunk touches the caller's loop body afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/cache_line.hpp"
#include "quellis_scheduler/job.hpp"

namespace quellis_scheduler {

namespace worker {

// min(max(workers, 1) + 1, len): one chunk per worker plus one for the caller.
std::size_t indexed_chunk_count(std::size_t len, std::size_t workers) noexcept;

// [start, end) of chunk i: the first len % chunks chunks are one index longer.
std::pair<std::size_t, std::size_t> indexed_chunk_bounds(std::size_t len, std::size_t chunks,
                                                         std::size_t i) noexcept;

}  // namespace worker

// One loop's outstanding chunks. Reference-counted by the caller and every chunk job, so the
// last chunk may still signal while the caller is already returning.
class SchedulerScopeState {
public:
    // A scope expecting `chunks` chunk jobs, holding one reference for the caller and one for
    // each chunk. Counting them all before any is visible keeps the caller off the line that
    // completing chunks write; a chunk that is never built must still `complete_task` and
    // `release`.
    //
    // The calling thread keeps its last scope (by a reference of its own) and reuses it once
    // every other holder let go: a fresh 64-byte-aligned allocation per loop, freed by
    // whichever worker released last, cost more than a whole chunk submission.
    static SchedulerScopeState* create(std::uint64_t chunks);

    void release() noexcept {
        // Acq_rel: every holder's last use happens before the deleting holder's delete.
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    std::uint64_t pending() const noexcept { return pending_.load(std::memory_order_acquire); }
    void mark_failed() noexcept { failed_.store(true, std::memory_order_relaxed); }
    // Read after `wait`, whose acquire of pending == 0 orders it after every chunk.
    bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }

    // One chunk done. Only the last completion takes the mutex, and only while a waiter
    // sleeps (or is about to), so a sleeping waiter cannot miss it.
    void complete_task() noexcept;

    // Returns once every chunk completed: spins first (chunks are short), then sleeps.
    void wait() noexcept;

    // Sleeps until every chunk completed or `limit` passed, whichever comes first.
    void sleep_while_pending(std::chrono::microseconds limit) noexcept;

private:
    SchedulerScopeState(std::uint64_t chunks, std::uint64_t refs) : pending_(chunks), refs_(refs) {}
    // Sleeps on the condition variable under `lock` while chunks are pending, at most until
    // `deadline` when there is one.
    void sleep(std::unique_lock<std::mutex>& lock,
               std::optional<std::chrono::steady_clock::time_point> deadline) noexcept;

    alignas(base::kCacheLine) std::atomic<std::uint64_t> pending_;
    std::atomic<std::uint64_t> refs_;
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
    // Waiters inside `sleep`. Written only by a waiter that gave up spinning, so on the hot
    // path the completing chunks merely read it: on its own line, away from `pending_`.
    alignas(base::kCacheLine) std::atomic<std::uint32_t> sleepers_{0};
    std::condition_variable condition_;
};

// Calls the loop body for every index of [start, end) in order (type-erased, so only this
// thunk depends on the body, and the body inlines into its loop).
using IndexedCall = void (*)(const void* body, std::size_t start, std::size_t end);

// The payload of a chunk job: trivially copyable, it travels inside the job record.
struct InlineJob {
    SchedulerScopeState* scope;  // one reference, owned by the job
    const void* body;
    IndexedCall call;
    std::size_t start;
    std::size_t end;
};

namespace job {

// Runs the chunk; a body failure marks the scope failed and skips the rest of the chunk. The
// job counts as completed either way: the loop reports the failure.
bool execute_inline(std::byte* payload) noexcept;
// Completes the chunk unrun, so the waiter is not left hanging.
void drop_inline(std::byte* payload) noexcept;
// For records whose payload owns nothing.
void drop_consumed(std::byte* payload) noexcept;

ScheduledJob make_inline(const InlineJob& chunk) noexcept;

}  // namespace job

namespace types {
bool is_in_indexed_region() noexcept;
}

// Marks the calling thread as inside a loop region for its lifetime.
class IndexedRegionGuard {
public:
    IndexedRegionGuard();
    ~IndexedRegionGuard();
    IndexedRegionGuard(const IndexedRegionGuard&) = delete;
    IndexedRegionGuard& operator=(const IndexedRegionGuard&) = delete;

private:
    std::optional<std::size_t> previous_;
};

}  // namespace quellis_scheduler
