// Chunks of host work on a worker pool, the process-wide executor's unless a test brings its own:
// the caller takes a share, the workers the rest, and the call returns when every chunk is done.
// A failure of the pool itself is a broken invariant, not an error a routine could report.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>

#include "base/fatal.hpp"
#include "quellis_core/error.hpp"
#include "quellis_executor/executor.hpp"

namespace omnar_ops::detail {

// Runs body(0 .. chunks − 1) on `pool`.
template <class Body>
void run_on_pool(const quellis_scheduler::ThreadScheduler& pool, std::size_t chunks,
                 const Body& body) {
    auto done = pool.for_each_indexed(1, std::nullopt, chunks, body);
    if (!done)
        base::fatal("quellis global executor: for_each_index_with",
                    quellis_core::debug_string(done.error()));
}

// Runs body(0 .. chunks − 1) on the executor.
template <class Body>
void run_on_executor(std::size_t chunks, const Body& body) {
    run_on_pool(quellis_executor::global().scheduler(), chunks, body);
}

// Runs body(0 .. chunks − 1) on `pool`, each thread claiming the next chunk from a shared
// counter until none is left. The pool hands each thread one fixed range of indices; claiming
// instead means a thread the system holds back (the pool has a thread more than the machine has
// cores, and other processes share them) delays only the chunk it is on. For chunks of equal
// work that are many per thread.
//
// A pool of one worker gets no chunk: the caller claims them all, in index order. The
// process-wide pool has one worker only when the process may use one CPU (its size follows the
// CPU affinity and quota), and there the worker runs only while the caller is off the CPU. Sharing
// would overlap nothing and cost every loop a wake-up, the caller's wait for the worker's part
// and the worker's idle spin after it, each holding the one CPU the other needs.
template <class Body>
void run_claimed_on(const quellis_scheduler::ThreadScheduler& pool, std::size_t chunks,
                    const Body& body) {
    if (pool.worker_count() < 2) {
        for (std::size_t c = 0; c < chunks; ++c) body(c);
        return;
    }
    const std::size_t threads = std::min(chunks, pool.worker_count() + 1);
    // Relaxed: the counter only hands out distinct indices; the chunks' results reach the caller
    // through the pool's completion of the loop.
    std::atomic<std::size_t> next{0};
    run_on_pool(pool, threads, [&](std::size_t) {
        for (std::size_t c = next.fetch_add(1, std::memory_order_relaxed); c < chunks;
             c = next.fetch_add(1, std::memory_order_relaxed))
            body(c);
    });
}

// run_claimed_on over the process-wide executor.
template <class Body>
void run_claimed_on_executor(std::size_t chunks, const Body& body) {
    run_claimed_on(quellis_executor::global().scheduler(), chunks, body);
}

}  // namespace omnar_ops::detail
