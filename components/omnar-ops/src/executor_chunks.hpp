// The one place that decides where the chunks of a host loop run: on the calling thread, or spread
// over a worker pool (the process-wide executor's unless a test brings its own) with the caller
// taking a share. Every host loop of this component goes through `run_chunks`, and the call
// returns when every chunk is done. A failure of the pool itself is a broken invariant, not an
// error a routine could report.
//
// Where a chunk runs never changes what it computes: callers give each chunk disjoint output.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "base/fatal.hpp"
#include "quellis_core/error.hpp"
#include "quellis_executor/executor.hpp"

namespace omnar_ops::detail {

// How a shared loop hands out its chunks.
enum class Split {
    // The pool's own split: one fixed range of indices per thread, the caller's first.
    ranges,
    // Each thread claims the next chunk from a shared counter until none is left, so a thread
    // the system holds back (other processes share the cores) delays only the chunk it is on.
    // For chunks of equal work that are many per thread.
    claimed,
};

namespace chunks_detail {

template <class Body>
void spread_over(const quellis_scheduler::ThreadScheduler& pool, std::size_t len,
                 const Body& body) {
    auto done = pool.for_each_indexed(1, std::nullopt, len, body);
    if (!done)
        base::fatal("omnar_ops::detail::run_chunks: for_each_indexed over " + std::to_string(len) +
                        " chunks on a pool of " + std::to_string(pool.worker_count()) +
                        " workers failed",
                    quellis_core::debug_string(done.error()));
}

}  // namespace chunks_detail

// Runs body(0 .. chunks − 1). On the calling thread, in index order, when the loop is not worth
// sharing or the pool has fewer than two workers; otherwise over the pool, split as `split` says.
// `pool` null means the process-wide executor, which is then created only once a loop is worth
// sharing.
//
// A pool of one worker gets no chunk. The process-wide pool has one worker only when the process
// may use one CPU (its size follows the CPU affinity and quota), and there the worker runs only
// while the caller is off the CPU: sharing would overlap nothing and cost every loop a wake-up,
// the caller's wait for the worker's part and the worker's idle spin after it, each holding the
// one CPU the other needs.
template <class Body>
void run_chunks(Split split, bool worth_sharing, std::size_t chunks, const Body& body,
                const quellis_scheduler::ThreadScheduler* pool = nullptr) {
    if (worth_sharing && pool == nullptr) pool = &quellis_executor::global().scheduler();
    if (!worth_sharing || pool->worker_count() < 2) {
        for (std::size_t c = 0; c < chunks; ++c) body(c);
        return;
    }
    if (split == Split::ranges) {
        chunks_detail::spread_over(*pool, chunks, body);
        return;
    }
    // Relaxed: the counter only hands out distinct indices; the chunks' results reach the caller
    // through the pool's completion of the loop.
    std::atomic<std::size_t> next{0};
    const auto claim = [&] { return next.fetch_add(1, std::memory_order_relaxed); };
    chunks_detail::spread_over(*pool, std::min(chunks, pool->worker_count() + 1),
                               [&](std::size_t) {
                                   for (std::size_t c = claim(); c < chunks; c = claim()) body(c);
                               });
}

}  // namespace omnar_ops::detail
