#include "quellis_executor/executor.hpp"

#include <pthread.h>

#include <atomic>
#include <mutex>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "quellis_utils/cpus.hpp"
#include "sabrel/parallel_executor.hpp"

namespace quellis_executor {

std::expected<HybridExecutor, ExecutorError> HybridExecutor::create(const ExecutorConfig& config) {
    auto scheduler = TRY(quellis_scheduler::ThreadScheduler::create(config.worker_threads,
                                                                    config.thread_name_prefix));
    return HybridExecutor(config, std::move(scheduler));
}

std::expected<HybridExecutor, ExecutorError> ExecutorBuilder::build(std::size_t worker_threads,
                                                                    std::size_t blocking_threads) {
    ExecutorConfig config = ExecutorConfig::defaults();
    config.worker_threads = worker_threads;
    config.blocking_threads = blocking_threads;
    return HybridExecutor::create(config);
}

std::size_t global_worker_count(std::optional<std::size_t> available_cpus) noexcept {
    return available_cpus.value_or(4);
}

namespace {

// Both leaked: nothing here may have a destructor that runs while workers still do.
std::mutex& init_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Null until the first executor is published (release) and after fork() in the child.
std::atomic<std::shared_ptr<HybridExecutor>*> global_executor{nullptr};

// fork() copies only the forking thread: the child would inherit an executor whose workers
// do not exist and hang on its first parallel loop. Holding the init lock across fork keeps
// the child from inheriting it locked; the child drops (leaks) the dead executor.
void lock_before_fork() { init_mutex().lock(); }
void unlock_in_parent() { init_mutex().unlock(); }
void reset_in_child() {
    global_executor.store(nullptr, std::memory_order_relaxed);
    init_mutex().unlock();
}

std::shared_ptr<HybridExecutor>& global_handle() {
    if (auto* handle = global_executor.load(std::memory_order_acquire)) return *handle;
    std::lock_guard guard(init_mutex());
    if (auto* handle = global_executor.load(std::memory_order_relaxed)) return *handle;
    static const bool fork_handlers = [] {
        pthread_atfork(&lock_before_fork, &unlock_in_parent, &reset_in_child);
        return true;
    }();
    (void)fork_handlers;
    const std::size_t workers = global_worker_count(quellis_utils::available_parallelism());
    auto built = ExecutorBuilder::build(workers, 4);
    if (!built)
        base::fatal("initialize global Quellis executor",
                    quellis_core::debug_string(built.error()));
    auto* handle =
        new std::shared_ptr<HybridExecutor>(std::make_shared<HybridExecutor>(std::move(*built)));
    sabrel::PARALLEL_EXECUTOR.store(&sabrel_executor_bridge, std::memory_order_release);
    global_executor.store(handle, std::memory_order_release);
    return *handle;
}

}  // namespace

HybridExecutor& global() { return *global_handle(); }

std::shared_ptr<HybridExecutor> shared() { return global_handle(); }

void sabrel_executor_bridge(std::size_t len, void (*function)(std::size_t, void*), void* context) {
    const auto result = global().scheduler().for_each_indexed(
        1, std::nullopt, len, [&](std::size_t i) { function(i, context); });
    if (!result) {
        base::fatal("Quellis executor failure in Sabrel parallel driver",
                    quellis_core::debug_string(result.error()));
    }
}

}  // namespace quellis_executor
