// The executor's configuration record. Only `thread_name_prefix` and `worker_threads` reach
// the scheduler; the rest is carried for callers and read by nothing in the runtime.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quellis_core {

struct ExecutorConfig {
    std::string thread_name_prefix = "quellis-worker";  // worker i is "<prefix>-<i>"
    std::size_t worker_threads = 1;
    std::size_t blocking_threads = 1;  // stored, never used

    // Tuning values nothing reads.
    std::chrono::seconds blocking_keep_alive{300};
    std::chrono::seconds task_timeout{30};
    std::size_t max_pending_tasks = 10000;
    std::size_t max_registered_tasks = 10000;
    std::size_t metrics_sample_capacity = 1000;
    std::size_t steal_batch_budget = 8192;
    std::size_t local_queue_capacity = 256;
    std::size_t min_stack_bytes = 65536;
    std::size_t default_stack_bytes = 1048576;
    std::size_t max_stack_bytes = 16777216;
    bool enable_work_stealing = true;
    bool enable_numa_awareness = true;
    bool enable_metrics = true;
    bool enable_task_registry = true;
    bool enable_lifo_slot = true;
    bool enable_blocking_lane = true;

    // The defaults: one worker per available CPU (1 when the query fails) and a quarter as
    // many blocking threads, at least 1.
    static ExecutorConfig defaults();

    // The defaults for a machine whose CPU query answered `available_cpus`.
    static ExecutorConfig defaults_for(std::optional<std::size_t> available_cpus);
};

}  // namespace quellis_core
