// The executor: `HybridExecutor` wraps the work-stealing `ThreadScheduler`, and one of them
// serves the whole process.
//
// The process-wide executor is created by the first `global()` or `shared()` and is never
// destroyed: it is leaked on purpose, so no static destructor can tear down the scheduler
// while its workers still run at exit. After fork() the child (which inherits no worker
// threads) forgets it and builds its own on first use.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>

#include "quellis_core/error.hpp"
#include "quellis_core/executor/config.hpp"
#include "quellis_scheduler/scheduler.hpp"

namespace quellis_executor {

using quellis_core::ExecutorConfig;
using quellis_core::ExecutorError;

class HybridExecutor {
public:
    // Starts the scheduler's workers from `config` (its worker count and name prefix).
    static std::expected<HybridExecutor, ExecutorError> create(const ExecutorConfig& config);

    const ExecutorConfig& config() const noexcept { return config_; }
    const quellis_scheduler::ThreadScheduler& scheduler() const noexcept { return scheduler_; }

private:
    HybridExecutor(ExecutorConfig config, quellis_scheduler::ThreadScheduler scheduler)
        : config_(std::move(config)), scheduler_(std::move(scheduler)) {}
    ExecutorConfig config_;
    quellis_scheduler::ThreadScheduler scheduler_;
};

struct ExecutorBuilder {
    // The default configuration with the two counts replaced.
    static std::expected<HybridExecutor, ExecutorError> build(std::size_t worker_threads,
                                                              std::size_t blocking_threads);
};

// The process-wide executor's worker count: the available CPUs, or 4 when that query fails.
std::size_t global_worker_count(std::optional<std::size_t> available_cpus) noexcept;

// The process-wide executor, created on first use; valid for the rest of the process. A
// failure to start it stops the operation with the fatal assertion
// "initialize global Quellis executor: <error>"; a later call tries again.
HybridExecutor& global();

// A new shared handle to the process-wide executor.
std::shared_ptr<HybridExecutor> shared();

// What the scoped-parallel driver's slot holds: for_each_indexed on the global executor with
// priority 1 and no preferred worker, calling function(i, context).
void sabrel_executor_bridge(std::size_t len, void (*function)(std::size_t, void*), void* context);

}  // namespace quellis_executor
