/*
 * Derives the executor's thread counts from the CPU count, leaving other settings at their
 * declared defaults.
 */
#include "quellis_core/executor/config.hpp"

#include "quellis_utils/cpus.hpp"

namespace quellis_core {

ExecutorConfig ExecutorConfig::defaults_for(std::optional<std::size_t> available_cpus) {
    ExecutorConfig config;
    const std::size_t w = available_cpus.value_or(1);
    config.worker_threads = w;
    // Keeps at least one: 3 CPUs give 0 + 1, 8 give 2.
    config.blocking_threads = w < 4 ? w / 4 + 1 : w / 4;
    return config;
}

ExecutorConfig ExecutorConfig::defaults() {
    return defaults_for(quellis_utils::available_parallelism());
}

}  // namespace quellis_core
