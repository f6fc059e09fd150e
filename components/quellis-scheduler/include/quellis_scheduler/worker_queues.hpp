// A worker's queues: four Chase-Lev deques (one per priority, owned by the worker), a
// 1024-slot admission ring that any thread may push into, the shared `pending` count of
// everything queued there, and the one-job LIFO slot.
//
// `pending` is a hint for stealing and idling: incremented after a job is enqueued and
// decremented after it is taken, so it may lag (and even wrap for an instant when a thief
// takes a job before its producer counted it). Nothing relies on it for correctness; the
// scheduler's `queued` count is what guards parking.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "base/cache_line.hpp"
#include "quellis_scheduler/deque/chase_lev.hpp"
#include "quellis_scheduler/job.hpp"
#include "quellis_utils/lock_free_queue.hpp"

namespace quellis_scheduler {

inline constexpr std::size_t kAdmissionCapacity = 1024;
inline constexpr std::size_t kWorkerDequeCapacity = 256;

// A job in the admission ring: the record's bytes without its 64-byte alignment, so that
// the ring's slot (job, priority and sequence) fits in three cache lines instead of four.
struct AdmittedJob {
    AdmittedJob() = default;
    AdmittedJob(const JobRecord& job, Priority job_priority) : priority(job_priority) {
        std::memcpy(record_bytes, &job, sizeof job);
    }
    JobRecord record() const noexcept {
        JobRecord job;
        std::memcpy(&job, record_bytes, sizeof job);
        return job;
    }

    unsigned char record_bytes[sizeof(JobRecord)] = {};
    Priority priority = 0;
};

struct alignas(base::kCacheLine) WorkerQueues {
    explicit WorkerQueues(
        const std::array<std::shared_ptr<deque::ChaseLevInner>, kPriorities>& deques)
        : stealers(deques) {}

    // Empty on success; the job handed back when the admission ring is full.
    std::optional<ScheduledJob> try_push_external(Priority priority, ScheduledJob job);

    // One job taken as a thief: the oldest of the highest non-empty priority, then the ring.
    std::optional<ScheduledJob> steal_one();

    // One job out of the admission ring, with its priority.
    std::optional<std::pair<Priority, ScheduledJob>> take_admitted();

    alignas(base::kCacheLine) std::atomic<std::uint64_t> pending{0};
    quellis_utils::LockFreeQueue<AdmittedJob, kAdmissionCapacity> admission;
    std::array<std::shared_ptr<deque::ChaseLevInner>, kPriorities> stealers;
};

// The worker's own side of its queues; reachable from its thread only.
class WorkerQueueOwner {
public:
    WorkerQueueOwner();

    const std::shared_ptr<WorkerQueues>& queues() const noexcept { return queues_; }

    // The own next job: own deques newest first by priority; when they are empty, the whole
    // admission ring is moved into the deques first.
    std::optional<ScheduledJob> pop_local();

    // Steals a batch from `victim`: returns its oldest job and keeps the rest in the own
    // deques of the same priority.
    std::optional<ScheduledJob> steal_batch(WorkerQueues& victim);

    deque::ChaseLevDeque& deque(Priority priority) noexcept { return deques_[priority]; }

private:
    std::optional<ScheduledJob> pop_deques();

    std::array<deque::ChaseLevDeque, kPriorities> deques_;
    std::shared_ptr<WorkerQueues> queues_;
};

// Room for one job. States: 0 empty, 1 busy (being filled or emptied), 2 full, 3 being
// stolen. Every hand-over is decided by one compare-and-swap, so exactly one side wins.
class LifoSlot {
public:
    static constexpr std::uint8_t kEmpty = 0, kBusy = 1, kFull = 2, kStealing = 3;

    ~LifoSlot();
    // Empty on success; the job handed back when the slot is taken.
    std::optional<ScheduledJob> try_push(ScheduledJob job);
    std::optional<ScheduledJob> pop() { return take(kBusy); }
    std::optional<ScheduledJob> steal() { return take(kStealing); }
    std::uint8_t state() const noexcept { return state_.load(std::memory_order_acquire); }

private:
    std::optional<ScheduledJob> take(std::uint8_t claim);
    std::atomic<std::uint8_t> state_{kEmpty};
    JobRecord record_{};
};

}  // namespace quellis_scheduler
