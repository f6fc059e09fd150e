// The calling thread's worker identity: which scheduler's worker it is, and its index. Set
// when a worker thread starts and never cleared; absent on every other thread.
#pragma once

#include <cstddef>
#include <optional>

namespace quellis_scheduler {
struct SchedulerInner;
}

namespace quellis_scheduler::detail {

struct WorkerIdentity {
    const SchedulerInner* scheduler;
    std::size_t index;
};

std::optional<WorkerIdentity>& current_worker() noexcept;

}  // namespace quellis_scheduler::detail
