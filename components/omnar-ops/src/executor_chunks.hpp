// Chunks of host work on the process-wide executor: the caller runs the first, the workers the
// rest, and the call returns when every chunk is done. A failure of the executor itself is a
// broken invariant, not an error a routine could report.
#pragma once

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

}  // namespace omnar_ops::detail
