// Chunks of host work on the process-wide executor: the caller runs the first, the workers the
// rest, and the call returns when every chunk is done. A failure of the executor itself is a
// broken invariant, not an error a routine could report.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>

#include "base/fatal.hpp"
#include "quellis_core/error.hpp"
#include "quellis_executor/executor.hpp"

namespace omnar_ops::detail {

// Runs body(0 .. chunks − 1) on the executor.
template <class Body>
void run_on_executor(std::size_t chunks, const Body& body) {
    auto done =
        quellis_executor::global().scheduler().for_each_indexed(1, std::nullopt, chunks, body);
    if (!done)
        base::fatal("quellis global executor: for_each_index_with",
                    quellis_core::debug_string(done.error()));
}

// Runs body(0 .. chunks − 1) on the executor, each thread claiming the next chunk from a shared
// counter until none is left. The executor hands each thread one fixed range of indices; claiming
// instead means a thread the system holds back (the pool has a thread more than the machine has
// cores, and other processes share them) delays only the chunk it is on. For chunks of equal
// work that are many per thread.
template <class Body>
void run_claimed_on_executor(std::size_t chunks, const Body& body) {
    const std::size_t threads =
        std::min(chunks, quellis_executor::global().scheduler().worker_count() + 1);
    // Relaxed: the counter only hands out distinct indices; the chunks' results reach the caller
    // through the executor's completion of the loop.
    std::atomic<std::size_t> next{0};
    run_on_executor(threads, [&](std::size_t) {
        for (std::size_t c = next.fetch_add(1, std::memory_order_relaxed); c < chunks;
             c = next.fetch_add(1, std::memory_order_relaxed))
            body(c);
    });
}

}  // namespace omnar_ops::detail
