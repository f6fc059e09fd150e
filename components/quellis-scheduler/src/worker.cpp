// The worker thread: find work (own slot, own queues, same-node victims, any victim), run it;
// with nothing found spin a while peeking at victims, sweep the allocator heap at most every
// 500 ms, then park until something is queued.
#include <chrono>

#include "base/cpu.hpp"
#include "quellis_scheduler/scheduler.hpp"
#include "quellis_utils/memory.hpp"
#include "worker_identity.hpp"

namespace quellis_scheduler {

namespace detail {
std::optional<WorkerIdentity>& current_worker() noexcept {
    thread_local std::optional<WorkerIdentity> identity;
    return identity;
}
}  // namespace detail

namespace worker {
namespace {

constexpr int kSpinPauses = 8192;
constexpr int kPeekEvery = 32;
constexpr std::size_t kPeekVictims = 8;
constexpr auto kMaintenanceInterval = std::chrono::milliseconds(500);

thread_local std::uint64_t steal_state = 0;
thread_local std::optional<std::chrono::steady_clock::time_point> last_maintenance;

bool shutting_down_idle(const SchedulerInner& s) noexcept {
    return s.shutdown.load() && s.queued.load() == 0;
}

bool has_visible_work(const WorkerState& state) noexcept {
    return state.queues->pending.load(std::memory_order_acquire) != 0 ||
           state.lifo.state() == LifoSlot::kFull;
}

// Steals from the victims in a random rotation; `node` limits them to one NUMA node.
std::optional<ScheduledJob> steal_from_victims(const SchedulerInner& s, std::size_t index,
                                               WorkerQueueOwner& owner,
                                               std::optional<dorvan::NumaNodeId> node) {
    const std::size_t n = s.worker_count();
    const std::uint64_t x = next_steal_start();
    for (std::size_t k = 0; k < n; ++k) {
        const auto v = static_cast<std::size_t>((x + k) % n);
        if (v == index) continue;
        if (node && s.worker_nodes[v] != node) continue;
        WorkerState& victim = *s.workers[v];
        if (auto job = owner.steal_batch(*victim.queues)) return job;
        if (auto job = victim.lifo.steal()) return job;
    }
    return std::nullopt;
}

std::optional<ScheduledJob> find_job(const SchedulerInner& s, std::size_t index,
                                     WorkerQueueOwner& owner) {
    WorkerState& me = *s.workers[index];
    if (auto job = me.lifo.pop()) return job;
    if (auto job = owner.pop_local()) return job;
    if (const auto node = s.worker_nodes[index]) {
        if (auto job = steal_from_victims(s, index, owner, node)) return job;
    }
    return steal_from_victims(s, index, owner, std::nullopt);
}

// True as soon as there may be work (or shutdown); false after the full spin found none.
bool spin_for_work(const SchedulerInner& s, std::size_t index) {
    const std::size_t n = s.worker_count();
    const WorkerState& me = *s.workers[index];
    for (int i = 0; i < kSpinPauses; ++i) {
        base::cpu_relax();
        if (has_visible_work(me) || shutting_down_idle(s)) return true;
        if (i % kPeekEvery != 0) continue;
        const std::uint64_t x = next_steal_start();
        for (std::size_t k = 0; k < std::min(kPeekVictims, n); ++k) {
            const auto v = static_cast<std::size_t>((x + k) % n);
            if (v != index && has_visible_work(*s.workers[v])) return true;
        }
        if (shutting_down_idle(s)) return true;
    }
    return false;
}

void maintain_heap() {
    const auto hooks = quellis_utils::idle_heap_hooks();
    if (hooks.has_thread_heap == nullptr || !hooks.has_thread_heap()) return;
    const auto now = std::chrono::steady_clock::now();
    if (last_maintenance && now - *last_maintenance < kMaintenanceInterval) return;
    last_maintenance = now;  // recorded even when the heap turns out busy
    if (hooks.sweep_thread_heap != nullptr) hooks.sweep_thread_heap();
}

void park(SchedulerInner& s, std::size_t index) {
    // Bit first, then `queued`: pairs with the submitter's increment-then-claim. The bit is
    // set again before every re-check, because a submitter that woke us claimed (cleared)
    // it; a worker parked without its bit could only be reached by the fallback wakes.
    for (;;) {
        s.idle.set(index);
        if (s.queued.load() != 0 || s.shutdown.load()) break;
        quellis_utils::park_current_thread();
    }
    // Still set: nobody counted on us. Claimed since the last set: a submitter that found the
    // bit took us for a sleeping worker and woke nobody else, but we are already awake (and
    // may be about to block in a job); its wake goes to a worker that really sleeps.
    if (!s.idle.clear(index)) {
        if (const auto other = s.idle.claim_one(s.worker_count())) s.unpark_worker(*other);
    }
}

}  // namespace

void worker_loop(const std::shared_ptr<SchedulerInner>& scheduler, std::size_t index,
                 WorkerQueueOwner& owner) {
    SchedulerInner& s = *scheduler;
    detail::current_worker() = detail::WorkerIdentity{&s, index};
    s.workers[index]->publish_thread(quellis_utils::current_thread());
    for (;;) {
        if (auto job = find_job(s, index, owner)) {
            execute_job_with_counters(s, index, std::move(*job));
            continue;
        }
        if (shutting_down_idle(s)) return;
        if (spin_for_work(s, index)) continue;
        maintain_heap();
        park(s, index);
    }
}

std::optional<ScheduledJob> next_shared_job(const SchedulerInner& s, std::size_t index) {
    WorkerState& me = *s.workers[index];
    if (auto job = me.lifo.pop()) return job;
    if (auto job = me.queues->steal_one()) return job;
    const std::size_t n = s.worker_count();
    const std::uint64_t x = next_steal_start();
    for (std::size_t k = 0; k < n; ++k) {
        const auto v = static_cast<std::size_t>((x + k) % n);
        if (v == index) continue;
        WorkerState& victim = *s.workers[v];
        if (auto job = victim.queues->steal_one()) return job;
        if (auto job = victim.lifo.steal()) return job;
    }
    return std::nullopt;
}

void execute_job_with_counters(SchedulerInner& s, std::size_t index, ScheduledJob job) {
    s.active.fetch_add(1);
    s.queued.fetch_sub(1);
    WorkerState& me = *s.workers[index];
    auto& tally = job.execute() ? me.completed : me.failed;
    tally.store(tally.load(std::memory_order_relaxed) + 1,
                std::memory_order_relaxed);  // one writer
    s.active.fetch_sub(1);
}

std::uint64_t next_steal_start() noexcept {
    // Seeded with the state's own address plus one: odd (never 0) and different per thread.
    std::uint64_t x =
        steal_state != 0 ? steal_state : reinterpret_cast<std::uintptr_t>(&steal_state) + 1;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    steal_state = x;
    return x;
}

}  // namespace worker
}  // namespace quellis_scheduler
