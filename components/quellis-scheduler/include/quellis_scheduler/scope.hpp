// What one parallel index loop is made of: the chunking rule, the loop's completion scope, the
// chunk job that runs on a worker, and the thread-local nesting guard that makes a loop
// started inside another loop's chunk run inline.
//
// Every chunk job completes its scope exactly once, whether it runs, fails or is released
// unrun, so the waiting caller can never hang; the caller returns only after the count of
// outstanding chunks reached 0, so no chunk touches the caller's loop body afterwards.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "quellis_scheduler/job.hpp"
#include "quellis_utils/spin.hpp"

namespace quellis_scheduler {

namespace worker {

// min(max(workers, 1) + 1, len): one chunk per worker plus one for the caller.
std::size_t indexed_chunk_count(std::size_t len, std::size_t workers) noexcept;

// [start, end) of chunk i: the first len % chunks chunks are one index longer.
std::pair<std::size_t, std::size_t> indexed_chunk_bounds(std::size_t len, std::size_t chunks, std::size_t i) noexcept;

}  // namespace worker

// One loop's outstanding chunks. Reference-counted by the caller and every chunk job, so the
// last chunk may still signal while the caller is already returning.
class SchedulerScopeState {
public:
    // A scope expecting `chunks` chunk jobs, holding one reference for the caller and one for
    // each chunk. Counting them all before any is visible keeps the caller off the line that
    // completing chunks write; a chunk that is never built must still `complete_task` and
    // `release`.
    static SchedulerScopeState* create(std::uint64_t chunks) { return new SchedulerScopeState(chunks); }

    void release() noexcept {
        // Acq_rel: every holder's last use happens before the deleting holder's delete.
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

    std::uint64_t pending() const noexcept { return pending_.load(std::memory_order_acquire); }
    void mark_failed() noexcept { failed_.store(true, std::memory_order_relaxed); }
    // Read after `wait`, whose acquire of pending == 0 orders it after every chunk.
    bool failed() const noexcept { return failed_.load(std::memory_order_relaxed); }

    // One chunk done. Only the last completion takes the mutex, so a waiter that went to
    // sleep on the condition variable cannot miss it.
    void complete_task() noexcept;

    // Returns once every chunk completed: spins first (chunks are short), then sleeps.
    void wait() noexcept;

    std::mutex& mutex() noexcept { return mutex_; }
    std::condition_variable& condition() noexcept { return condition_; }

private:
    explicit SchedulerScopeState(std::uint64_t chunks) : pending_(chunks), refs_(chunks + 1) {}
    alignas(quellis_utils::kCacheLine) std::atomic<std::uint64_t> pending_;
    std::atomic<std::uint64_t> refs_;
    std::atomic<bool> failed_{false};
    std::mutex mutex_;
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
