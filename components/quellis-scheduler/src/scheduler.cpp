#include "quellis_scheduler/scheduler.hpp"

#include <bit>
#include <string>

#include "base/cpu.hpp"
#include "base/fatal.hpp"
#include "worker_identity.hpp"

namespace quellis_scheduler {
namespace {

constexpr std::uint64_t kBit = 1;

// The calling thread's round-robin ticket for busy-pool submissions; wraps.
thread_local std::uint64_t next_round_robin_ticket = 0;

// What a loop whose body threw (in any chunk) reports.
ExecutorError loop_body_failed() {
    return ExecutorError::spawn_failed(
        quellis_core::TaskError::of(quellis_core::TaskError::Kind::Panicked));
}

// On the submitting thread: a worker that met a bad priority while moving a job into its
// deques could only end the process.
void check_priority(Priority priority) {
    base::fatal_unless(priority < kPriorities, "invariant: job priority is below 4");
}

}  // namespace

IdleBitset::IdleBitset(std::size_t workers) : words_((workers + 63) / 64) {}

// Sequentially consistent: pairs with the submitter's increment of `queued` (see the top).
void IdleBitset::set(std::size_t worker) noexcept {
    words_[worker / 64].value.fetch_or(kBit << (worker % 64));
}
bool IdleBitset::clear(std::size_t worker) noexcept {
    const std::uint64_t bit = kBit << (worker % 64);
    return (words_[worker / 64].value.fetch_and(~bit) & bit) != 0;
}
bool IdleBitset::is_set(std::size_t worker) const noexcept {
    return (words_[worker / 64].value.load() >> (worker % 64)) & 1;
}

std::optional<std::size_t> IdleBitset::claim_one(std::size_t worker_count) noexcept {
    for (std::size_t w = 0; w < words_.size(); ++w) {
        std::uint64_t word = words_[w].value.load();
        while (word != 0) {
            const std::size_t worker = 64 * w + static_cast<std::size_t>(std::countr_zero(word));
            if (worker >= worker_count) break;
            if (words_[w].value.compare_exchange_weak(word, word & ~(kBit << (worker % 64))))
                return worker;
        }
    }
    return std::nullopt;
}

void WorkerState::publish_thread(quellis_utils::Thread thread) noexcept {
    if (thread_ready_.load(std::memory_order_acquire)) return;
    thread_.emplace(std::move(thread));
    thread_ready_.store(true, std::memory_order_release);
}

SchedulerInner::SchedulerInner(std::size_t worker_total, std::string prefix)
    : idle(worker_total), worker_nodes(worker_total), name_prefix(std::move(prefix)) {
    join_handles.reserve(worker_total);
}

std::uint64_t SchedulerInner::completed() const noexcept {
    std::uint64_t total = 0;
    for (const auto& worker : workers) total += worker->completed.load(std::memory_order_relaxed);
    return total;
}

std::uint64_t SchedulerInner::failed() const noexcept {
    std::uint64_t total = 0;
    for (const auto& worker : workers) total += worker->failed.load(std::memory_order_relaxed);
    return total;
}

void SchedulerInner::unpark_worker(std::size_t worker) const noexcept {
    if (const quellis_utils::Thread* thread = workers[worker]->thread()) thread->unpark();
}

void SchedulerInner::wake_contended(std::size_t target, std::uint64_t offset) const noexcept {
    unpark_worker(target);
    const std::size_t n = worker_count();
    if (n >= 2) unpark_worker(static_cast<std::size_t>((target + offset) % n));
}

std::optional<std::size_t> current_worker_id() noexcept {
    if (const auto& identity = detail::current_worker()) return identity->index;
    return std::nullopt;
}

std::expected<ThreadScheduler, ExecutorError> ThreadScheduler::create(std::size_t worker_threads,
                                                                      const std::string& prefix) {
    return create(worker_threads, prefix, numa::CpuTopology::detect());
}

std::expected<ThreadScheduler, ExecutorError> ThreadScheduler::create(
    std::size_t worker_threads, const std::string& prefix,
    const std::optional<numa::CpuTopology>& topology) {
    const std::size_t n = worker_threads == 0 ? 1 : worker_threads;
    auto inner = std::make_shared<SchedulerInner>(n, prefix);
    std::vector<std::shared_ptr<WorkerQueueOwner>> owners;
    owners.reserve(n);
    inner->workers.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        owners.push_back(std::make_shared<WorkerQueueOwner>());
        inner->workers.push_back(std::make_shared<WorkerState>(owners.back()->queues()));
        if (topology) inner->worker_nodes[i] = topology->node_of_worker(i);
    }
    for (std::size_t i = 0; i < n; ++i) {
        auto thread = quellis_utils::spawn_named(prefix + "-" + std::to_string(i),
                                                 [inner, i, owner = owners[i]]() mutable {
                                                     worker::worker_loop(inner, i, *owner);
                                                     owner.reset();
                                                 });
        // Workers already started stay parked for the life of the process: they hold the
        // scheduler, so it is never destroyed under them.
        if (!thread) return std::unexpected(ExecutorError::thread_pool_creation_failed());
        std::lock_guard guard(inner->join_mutex);
        inner->join_handles.push_back(std::move(*thread));
    }
    // Every later unpark must reach a real thread.
    for (const auto& state : inner->workers) {
        while (state->thread() == nullptr) std::this_thread::yield();
    }
    return ThreadScheduler(std::move(inner));
}

std::expected<void, ExecutorError> ThreadScheduler::schedule_job(
    Priority priority, std::optional<std::size_t> preferred_worker, ScheduledJob job) const {
    SchedulerInner& s = *inner_;
    check_priority(priority);
    if (s.shutdown.load())
        return std::unexpected(ExecutorError::shutting_down());  // `job` released
    const std::size_t n = s.worker_count();
    // The admission slot's lines come from the worker that last emptied it; asking for them
    // now overlaps that transfer with the increment below. Without a preferred worker the
    // target is known only after the increment, so both candidates are fetched: the busy
    // pool's next round-robin target and the idle pool's.
    const auto prefetch_slot = [&](std::size_t worker) {
        s.workers[worker]->queues->admission.prefetch_next_push();
    };
    if (preferred_worker) {
        prefetch_slot(*preferred_worker % n);
    } else {
        prefetch_slot(static_cast<std::size_t>((next_round_robin_ticket + priority) % n));
        prefetch_slot(priority % n);
    }
    // Raised before the job is visible anywhere and before any wake-up (see the top). The
    // value it had also tells whether the pool is busy: one access to this contended line
    // instead of a read and then an increment.
    const std::uint64_t old = s.queued.fetch_add(1);
    std::size_t target;
    if (preferred_worker) {
        target = *preferred_worker % n;
    } else if (old != 0 || s.active.load() >= 2) {
        target = static_cast<std::size_t>((next_round_robin_ticket + priority) % n);
        ++next_round_robin_ticket;
    } else {
        target = priority % n;
    }

    std::optional<ScheduledJob> refused;
    const auto& me = detail::current_worker();
    if (me && me->scheduler == &s && me->index == target) {
        refused = s.workers[target]->lifo.try_push(std::move(job));
        if (refused)
            refused = s.workers[target]->queues->try_push_external(priority, std::move(*refused));
    } else {
        refused = s.workers[target]->queues->try_push_external(priority, std::move(job));
    }
    if (refused) {
        s.queued.fetch_sub(1);
        refused.reset();  // completes its chunk
        return std::unexpected(ExecutorError::resource_exhausted(
            "worker " + std::to_string(target) + " scheduler admission queue is full"));
    }

    if (const auto idle = s.idle.claim_one(n)) {
        s.unpark_worker(*idle);
    } else if (old == 0) {
        s.unpark_worker(target);
    } else if (old < n) {
        s.wake_contended(target, old);
    } else {
        s.unpark_worker(static_cast<std::size_t>((target + old) % n));
    }
    return {};
}

void ThreadScheduler::drain_scope(SchedulerScopeState& scope) const {
    const auto& me = detail::current_worker();
    if (me && me->scheduler == inner_.get() && scope.pending() != 0) {
        int misses = 0;
        while (scope.pending() != 0) {
            if (auto job = worker::next_shared_job(*inner_, me->index)) {
                worker::execute_job_with_counters(*inner_, me->index, std::move(*job));
                misses = 0;
            } else if (misses < 64) {
                base::cpu_relax();
                ++misses;
            } else {
                scope.sleep_while_pending(std::chrono::microseconds(50));
                misses = 0;
            }
        }
    }
    scope.wait();
}

std::expected<void, ExecutorError> ThreadScheduler::run_indexed(
    Priority priority, std::optional<std::size_t> preferred_worker, std::size_t len,
    const void* body, IndexedCall call) const {
    const auto panicked = std::unexpected(loop_body_failed());
    // Checked before any chunk is out: a stop half-way through scheduling would return while
    // queued chunks still reference the caller's loop body.
    check_priority(priority);
    if (inner_->shutdown.load()) return std::unexpected(ExecutorError::shutting_down());
    if (len == 0) return {};

    // Nested: a worker, or a thread already running a chunk, runs the whole loop itself.
    if (current_worker_id() || types::is_in_indexed_region()) {
        try {
            call(body, 0, len);
        } catch (...) {
            return panicked;
        }
        return {};
    }

    const std::size_t chunks = worker::indexed_chunk_count(len, worker_count());
    if (chunks == 1) {
        try {
            IndexedRegionGuard region;
            call(body, 0, len);
        } catch (...) {
            return panicked;
        }
        return {};
    }

    SchedulerScopeState* scope = SchedulerScopeState::create(chunks - 1);
    std::expected<void, ExecutorError> result;
    std::size_t built = 1;
    for (; built < chunks; ++built) {
        const auto [start, end] = worker::indexed_chunk_bounds(len, chunks, built);
        ScheduledJob chunk = job::make_inline(InlineJob{scope, body, call, start, end});
        if (inner_->shutdown.load()) {
            result = std::unexpected(ExecutorError::shutting_down());
            ++built;
            break;  // `chunk` released unrun, completing itself
        }
        if (auto scheduled = schedule_job(priority, preferred_worker, std::move(chunk));
            !scheduled) {
            result = std::move(scheduled);
            ++built;
            break;  // the refused chunk was released, completing itself
        }
    }
    for (; built < chunks; ++built) {  // counted in the scope but never built
        scope->complete_task();
        scope->release();
    }

    bool caller_failed = false;
    if (result) {
        try {
            IndexedRegionGuard region;
            const auto [start, end] = worker::indexed_chunk_bounds(len, chunks, 0);
            call(body, start, end);
        } catch (...) {
            caller_failed = true;
        }
    }
    drain_scope(*scope);
    const bool failed = caller_failed || scope->failed();
    scope->release();
    if (failed) return panicked;
    return result;
}

void ThreadScheduler::shutdown() const {
    SchedulerInner& s = *inner_;
    s.shutdown.store(true);
    for (std::size_t i = 0; i < s.worker_count(); ++i) s.unpark_worker(i);
    std::vector<std::thread> handles;
    {
        std::lock_guard guard(s.join_mutex);
        handles.swap(s.join_handles);
    }
    for (auto& handle : handles) handle.join();
}

}  // namespace quellis_scheduler
