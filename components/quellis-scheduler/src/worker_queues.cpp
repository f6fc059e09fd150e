/*
 * Stores a worker's jobs in an admission ring, which submitters push into, and in one deque per
 * priority, which the owner fills and pops while other threads steal from it. Jobs move from the
 * ring to a deque, or straight to whoever runs them. `pending` counts both places, so every path
 * that takes a job out for running must lower it, while a move between them leaves it alone. The
 * LIFO slot holds a single job outside that count, guarded by its own state value.
 */
#include "quellis_scheduler/worker_queues.hpp"

#include "base/fatal.hpp"

namespace quellis_scheduler {
namespace {

std::array<deque::ChaseLevDeque, kPriorities> make_deques() {
    return {deque::ChaseLevDeque(kWorkerDequeCapacity), deque::ChaseLevDeque(kWorkerDequeCapacity),
            deque::ChaseLevDeque(kWorkerDequeCapacity), deque::ChaseLevDeque(kWorkerDequeCapacity)};
}

std::array<std::shared_ptr<deque::ChaseLevInner>, kPriorities> shared_of(
    const std::array<deque::ChaseLevDeque, kPriorities>& deques) {
    return {deques[0].shared(), deques[1].shared(), deques[2].shared(), deques[3].shared()};
}

}  // namespace

// The count rises only after a successful push, so a full ring hands the job back with `pending`
// untouched.
std::optional<ScheduledJob> WorkerQueues::try_push_external(Priority priority, ScheduledJob job) {
    auto refused = admission.try_push(AdmittedJob(std::move(job).into_record(), priority));
    if (refused) return ScheduledJob::adopt(refused->record());
    pending.fetch_add(1, std::memory_order_acq_rel);
    return std::nullopt;
}

// Leaves `pending` to the caller, which knows whether the job is leaving these queues or just
// moving into a deque.
std::optional<std::pair<Priority, ScheduledJob>> WorkerQueues::take_admitted() {
    auto admitted = admission.try_pop();
    if (!admitted) return std::nullopt;
    return std::pair<Priority, ScheduledJob>{admitted->priority,
                                             ScheduledJob::adopt(admitted->record())};
}

std::optional<ScheduledJob> WorkerQueues::steal_one() {
    if (pending.load(std::memory_order_acquire) == 0) return std::nullopt;
    // Counts down from 3 to 0, so higher priority numbers go first; testing before the decrement
    // keeps the unsigned index from wrapping.
    for (std::size_t p = kPriorities; p-- > 0;) {
        if (auto job = stealers[p]->steal_one()) {
            pending.fetch_sub(1, std::memory_order_acq_rel);
            return job;
        }
    }
    if (auto admitted = take_admitted()) {
        pending.fetch_sub(1, std::memory_order_acq_rel);
        return std::move(admitted->second);
    }
    return std::nullopt;
}

// `queues_` takes shares of the deques, so `deques_` has to be initialised first.
WorkerQueueOwner::WorkerQueueOwner()
    : deques_(make_deques()), queues_(std::make_shared<WorkerQueues>(shared_of(deques_))) {}

std::optional<ScheduledJob> WorkerQueueOwner::pop_deques() {
    for (std::size_t p = kPriorities; p-- > 0;) {
        if (auto job = deques_[p].pop()) {
            queues_->pending.fetch_sub(1, std::memory_order_acq_rel);
            return job;
        }
    }
    return std::nullopt;
}

std::optional<ScheduledJob> WorkerQueueOwner::pop_local() {
    const std::uint64_t counted = queues_->pending.load(std::memory_order_acquire);
    if (counted == 0) return std::nullopt;
    if (auto job = pop_deques()) return job;
    // With empty deques and one job counted, the ring holds that job alone (any other is
    // still being pushed, and may as well arrive after this pop): moving it through a deque
    // would hand back the same job after a fence and a compare-and-swap, and looking for a
    // second one would wait for the line its producer is writing.
    if (counted == 1) {
        if (auto admitted = queues_->take_admitted()) {
            queues_->pending.fetch_sub(1, std::memory_order_acq_rel);
            return std::move(admitted->second);
        }
        return std::nullopt;
    }
    // Moving admitted jobs into the deques keeps them counted in `pending`.
    while (auto admitted = queues_->take_admitted()) {
        base::fatal_unless(admitted->first < kPriorities, "invariant: job priority is below 4");
        deques_[admitted->first].push(std::move(admitted->second));
    }
    // The ring is in arrival order, so emptying it first lets priority decide: admitted priorities
    // 0 then 2 come back as 2 first.
    return pop_deques();
}

std::optional<ScheduledJob> WorkerQueueOwner::steal_batch(WorkerQueues& victim) {
    if (victim.pending.load(std::memory_order_acquire) == 0) return std::nullopt;
    for (std::size_t p = kPriorities; p-- > 0;) {
        deque::StolenBatch batch = victim.stealers[p]->steal_batch();
        if (batch.empty()) continue;
        const std::size_t k = batch.size();
        ScheduledJob first = batch.take_front();
        while (!batch.empty()) deques_[p].push(batch.take_front());
        // The returned job is about to run and is counted nowhere: a batch of 5 adds 4 here and
        // takes 5 from the victim. Adding before subtracting means moved jobs are briefly counted
        // twice rather than missing from both counts.
        queues_->pending.fetch_add(k - 1, std::memory_order_acq_rel);
        victim.pending.fetch_sub(k, std::memory_order_acq_rel);
        return first;
    }
    auto first = victim.take_admitted();
    if (!first) return std::nullopt;
    std::uint64_t moved = 0;
    // One job is already in hand, so the loop stops one short of a full batch. Unlike a deque
    // batch, these jobs may differ in priority, so each goes to its own deque.
    for (; moved < deque::kMaxBatch - 1; ++moved) {
        auto admitted = victim.take_admitted();
        if (!admitted) break;
        base::fatal_unless(admitted->first < kPriorities, "invariant: job priority is below 4");
        deques_[admitted->first].push(std::move(admitted->second));
    }
    queues_->pending.fetch_add(moved, std::memory_order_acq_rel);
    victim.pending.fetch_sub(moved + 1, std::memory_order_acq_rel);
    return std::move(first->second);
}

LifoSlot::~LifoSlot() {
    if (state_.load(std::memory_order_acquire) == kFull)
        ScheduledJob::adopt(record_);  // released unrun
}

std::optional<ScheduledJob> LifoSlot::try_push(ScheduledJob job) {
    std::uint8_t expected = kEmpty;
    // The plain load spares an occupied slot the costlier exchange. Winning it sets kBusy, which
    // keeps takers and other pushers out while the record is written.
    if (state_.load(std::memory_order_relaxed) != kEmpty ||
        !state_.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) {
        return job;
    }
    record_ = std::move(job).into_record();
    state_.store(kFull, std::memory_order_release);  // the record is written before "full" shows
    return std::nullopt;
}

// `claim` is the state shown while the record is read. It must be neither kEmpty nor kFull, or a
// refill or a second taker could get in during the read.
std::optional<ScheduledJob> LifoSlot::take(std::uint8_t claim) {
    std::uint8_t expected = kFull;
    if (state_.load(std::memory_order_relaxed) != kFull ||
        !state_.compare_exchange_strong(expected, claim, std::memory_order_acquire)) {
        return std::nullopt;
    }
    ScheduledJob job = ScheduledJob::adopt(record_);
    state_.store(kEmpty, std::memory_order_release);  // our read is done before a refill
    return job;
}

}  // namespace quellis_scheduler
