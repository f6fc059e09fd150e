// The work-stealing thread pool: `ThreadScheduler` owns one thread per worker, each with its
// own queues (worker_queues.hpp), and `for_each_indexed` is the one way work enters it.
//
// The idle protocol never loses a wake-up: a submitter raises `queued` before it enqueues and
// only then looks for an idle worker to unpark; a worker sets its idle bit before it reads
// `queued`, and parks only while `queued` is 0. Both sides use sequentially consistent
// read-modify-writes, so at least one of them sees the other; and an unpark that lands
// between a worker's check and its park leaves a token that ends the park at once. A worker
// leaving `park` whose bit was claimed after it set it for the re-check hands that wake on to
// another idle worker: the submitter meant it for a sleeping one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cache_line.hpp"
#include "dorvan/locality.hpp"
#include "quellis_core/error.hpp"
#include "quellis_scheduler/job.hpp"
#include "quellis_scheduler/numa.hpp"
#include "quellis_scheduler/scope.hpp"
#include "quellis_scheduler/worker_queues.hpp"
#include "quellis_utils/thread.hpp"

namespace quellis_scheduler {

using quellis_core::ExecutorError;

// One bit per worker, set while the worker is about to park or parked; each 64-bit word on
// its own cache line.
class IdleBitset {
public:
    explicit IdleBitset(std::size_t workers);
    std::size_t words() const noexcept { return words_.size(); }
    void set(std::size_t worker) noexcept;
    // Returns whether the bit was still set (false: a submitter claimed it meanwhile).
    bool clear(std::size_t worker) noexcept;
    bool is_set(std::size_t worker) const noexcept;
    // Clears one set bit (the lowest first) of a worker below `worker_count` and returns it.
    std::optional<std::size_t> claim_one(std::size_t worker_count) noexcept;

private:
    std::vector<base::CachePadded<std::atomic<std::uint64_t>>> words_;
};

// What every thread may touch of one worker.
struct WorkerState {
    explicit WorkerState(std::shared_ptr<WorkerQueues> worker_queues)
        : queues(std::move(worker_queues)) {}

    LifoSlot lifo;
    std::shared_ptr<WorkerQueues> queues;

    // Jobs this worker ran whose `execute` returned true / false. Written by this worker
    // only; per worker rather than one shared pair, which every job would bounce between
    // all the cores.
    alignas(base::kCacheLine) std::atomic<std::uint64_t> completed{0};
    std::atomic<std::uint64_t> failed{0};

    // Set once by the worker itself when it starts.
    void publish_thread(quellis_utils::Thread thread) noexcept;
    const quellis_utils::Thread* thread() const noexcept {
        return thread_ready_.load(std::memory_order_acquire) ? &*thread_ : nullptr;
    }

private:
    // Off the tallies' line: every submission that wakes this worker reads the cell, and the
    // worker writes a tally after every job.
    alignas(base::kCacheLine) std::optional<quellis_utils::Thread> thread_;
    std::atomic<bool> thread_ready_{false};
};

struct alignas(base::kCacheLine) SchedulerInner {
    SchedulerInner(std::size_t workers, std::string prefix);

    alignas(base::kCacheLine) std::atomic<std::uint64_t> queued{0};  // submitted, not started
    alignas(base::kCacheLine) std::atomic<std::uint64_t> active{0};  // running now
    alignas(base::kCacheLine) std::atomic<bool> shutdown{false};

    std::mutex join_mutex;
    std::vector<std::thread> join_handles;
    std::vector<std::shared_ptr<WorkerState>> workers;
    IdleBitset idle;
    std::vector<std::optional<dorvan::NumaNodeId>> worker_nodes;
    std::string name_prefix;

    std::size_t worker_count() const noexcept { return workers.size(); }
    std::uint64_t completed() const noexcept;  // over all workers
    std::uint64_t failed() const noexcept;
    void unpark_worker(std::size_t worker) const noexcept;
    // Unparks `target` and, with two or more workers, worker (target + offset) mod n.
    void wake_contended(std::size_t target, std::uint64_t offset) const noexcept;
};

// The calling thread's worker index, when it is a worker of any scheduler.
std::optional<std::size_t> current_worker_id() noexcept;

class ThreadScheduler {
public:
    // Starts max(worker_threads, 1) workers named "<prefix>-<i>" and returns once every one
    // of them runs; worker nodes come from the detected topology.
    static std::expected<ThreadScheduler, ExecutorError> create(std::size_t worker_threads,
                                                                const std::string& prefix);
    // The same with a given topology (none: every worker without a node).
    static std::expected<ThreadScheduler, ExecutorError> create(
        std::size_t worker_threads, const std::string& prefix,
        const std::optional<numa::CpuTopology>& topology);

    // Calls f(i) for every i in [0, len): chunk 0 on the calling thread, the others on the
    // workers; returns when all ran. A loop called on a worker or inside another loop's
    // chunk runs inline. A body that throws fails the loop with SpawnFailed(Panicked); the
    // other chunks still run to their end.
    template <class F>
    std::expected<void, ExecutorError> for_each_indexed(Priority priority,
                                                        std::optional<std::size_t> preferred_worker,
                                                        std::size_t len, const F& f) const {
        const IndexedCall call = [](const void* body, std::size_t start, std::size_t end) {
            const F& f = *static_cast<const F*>(body);
            for (std::size_t i = start; i < end; ++i) f(i);
        };
        return run_indexed(priority, preferred_worker, len, &f, call);
    }

    // Submits one job (taking it over in every case).
    std::expected<void, ExecutorError> schedule_job(Priority priority,
                                                    std::optional<std::size_t> preferred_worker,
                                                    ScheduledJob job) const;

    // Returns when every chunk of `scope` completed; a worker helps run jobs meanwhile.
    void drain_scope(SchedulerScopeState& scope) const;

    // Sets the shutdown flag, wakes every worker and joins them. Never called on a worker.
    void shutdown() const;

    std::size_t worker_count() const noexcept { return inner_->worker_count(); }
    const SchedulerInner& inner() const noexcept { return *inner_; }

private:
    explicit ThreadScheduler(std::shared_ptr<SchedulerInner> inner) : inner_(std::move(inner)) {}
    std::expected<void, ExecutorError> run_indexed(Priority priority,
                                                   std::optional<std::size_t> preferred_worker,
                                                   std::size_t len, const void* body,
                                                   IndexedCall call) const;
    std::shared_ptr<SchedulerInner> inner_;
};

namespace worker {

// The body of worker thread `index`: own work, same-node then any-node stealing, spinning,
// heap maintenance, parking; until shutdown with nothing queued.
void worker_loop(const std::shared_ptr<SchedulerInner>& scheduler, std::size_t index,
                 WorkerQueueOwner& owner);

// A job for worker `index` that needs no owner queues (it helps inside a wait).
std::optional<ScheduledJob> next_shared_job(const SchedulerInner& scheduler, std::size_t index);

void execute_job_with_counters(SchedulerInner& scheduler, std::size_t index, ScheduledJob job);

// Advances and returns the calling thread's xorshift steal state.
std::uint64_t next_steal_start() noexcept;

}  // namespace worker

}  // namespace quellis_scheduler
