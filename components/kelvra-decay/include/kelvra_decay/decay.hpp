// The decay thread "kelvra-decay": when a purge cadence is configured it sleeps for the cadence,
// then runs one decay pass, for as long as the process lives. A pass gives empty segments and
// cached large mappings back to the operating system:
//   1. drain the abandoned pool, taking back each segment's remote frees; empty segments go to
//      the clean pool (or are unmapped at the retention limit), the rest go back;
//   2. empty the clean pool, unmapping every segment (one that cannot be unmapped stays pooled);
//   3. count the pass in the decay statistics of the thread's own shard;
//   4. purge the huge-block pool.
// It holds at most one pool lock at a time and unmaps with no lock held.
#pragma once

#include <atomic>
#include <cstdint>

#include "kelvra_arena/pools.hpp"

namespace kelvra_decay {

inline std::atomic<bool> SPAWNED{false};

// Starts the decay thread at most once per process, when the cadence is non-zero. A thread that
// cannot be created is not retried and stops nothing else.
void init_decay_engine();

// One decay pass over a pool set (the host set by default).
void decay_step(kelvra_arena::PoolSet& pools = kelvra_arena::WRAPPER_BACKEND_POOLS);

}  // namespace kelvra_decay
