// The scoped-parallel driver's slot for a loop-running function. The process-wide executor
// installs its bridge here when it is created; a driver that finds the slot filled may run
// its index loops on the executor's workers.
#pragma once

#include <atomic>
#include <cstddef>

namespace sabrel {

// Calls function(i, context) for every i in [0, len), possibly in parallel; returns when all
// calls returned.
using ParallelForFn = void (*)(std::size_t len, void (*function)(std::size_t index, void* context),
                               void* context);

// Written with a release store by the executor's initialiser, read with an acquire load.
// Constant-initialised and trivially destructible, so it is usable at any point of the
// process's life, static destruction included.
inline std::atomic<ParallelForFn> PARALLEL_EXECUTOR{nullptr};

}  // namespace sabrel
