// The Chase-Lev work-stealing deque: one owner pushes and pops at the bottom, any number of
// thieves take from the top. Jobs are 128-byte records in a power-of-two ring that doubles
// when full.
//
// Invariants and why the orderings suffice (after Le, Pop, Cohen and Zappa Nardelli, "Correct
// and efficient work-stealing for weak memory models"):
// - items live at positions top .. bottom-1, the item at p in slot p & mask;
// - `bottom` is written by the owner only; `top` only moves forward, by compare-and-swap;
// - push writes the slot, then publishes bottom with a release store; a thief reads top,
//   issues a full fence, reads bottom (acquire) and only then the slot, so it never reads a
//   slot before its job was written;
// - pop lowers bottom, issues a full fence and then reads top, on every pop: the fence pairs
//   with the thief's, so owner and thief cannot both miss each other's move. Only when one
//   item is left do they race for it by compare-and-swap on top;
// - a thief takes one item per compare-and-swap, also inside a batch: the owner takes items
//   other than the last without a compare-and-swap, so a thief that claimed several items
//   with one move of top could claim items the owner had popped meanwhile;
// - slots are read and written word by word with relaxed atomics, because a thief may copy a
//   slot that the owner is overwriting; the copy is discarded when its compare-and-swap fails;
// - an array replaced by growth stays allocated until the deque is destroyed, because a thief
//   may still be copying from it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/cache_line.hpp"
#include "quellis_scheduler/job.hpp"

namespace quellis_scheduler::deque {

namespace storage {

// A deque's ring of job slots: capacity x 128 bytes at alignment 64, from the deque storage
// allocator.
class Array {
public:
    explicit Array(std::size_t capacity);
    ~Array();
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    std::size_t capacity() const noexcept { return capacity_; }
    void put(std::int64_t position, const JobRecord& record) noexcept;
    JobRecord get(std::int64_t position) const noexcept;

private:
    static constexpr std::size_t kWords = sizeof(JobRecord) / sizeof(std::uint64_t);
    std::uint64_t* slot(std::int64_t position) const noexcept {
        return buffer_ + (static_cast<std::uint64_t>(position) & mask_) * kWords;
    }
    std::uint64_t* buffer_;
    std::size_t capacity_;
    std::uint64_t mask_;
};

}  // namespace storage

inline constexpr std::size_t kMinDequeCapacity = 16;
inline constexpr std::size_t kMaxBatch = 16;

// Up to 16 stolen jobs, oldest first; jobs not taken out are released with the batch.
class StolenBatch {
public:
    StolenBatch() = default;
    StolenBatch(const StolenBatch&) = delete;
    StolenBatch& operator=(const StolenBatch&) = delete;
    StolenBatch(StolenBatch&& other) noexcept;
    ~StolenBatch();

    std::size_t size() const noexcept { return end_ - start_; }
    bool empty() const noexcept { return start_ == end_; }
    void push(const JobRecord& record) noexcept { records_[end_++] = record; }
    ScheduledJob take_front() noexcept { return ScheduledJob::adopt(records_[start_++]); }

private:
    JobRecord records_[kMaxBatch];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

class ChaseLevInner {
public:
    // Capacity: the next power of two >= requested, at least 16.
    explicit ChaseLevInner(std::size_t requested);
    ~ChaseLevInner();  // releases the jobs still queued, unrun, then every array
    ChaseLevInner(const ChaseLevInner&) = delete;
    ChaseLevInner& operator=(const ChaseLevInner&) = delete;

    // Owner only.
    void push(ScheduledJob job);
    std::optional<ScheduledJob> pop() noexcept;

    // Any thread.
    std::optional<ScheduledJob> steal_one() noexcept;
    // Up to min(max(size / 2, 1), 16) jobs of the size seen; empty when the deque looked empty.
    StolenBatch steal_batch() noexcept;

    // Observations (racy except on the owner's thread).
    std::int64_t size() const noexcept;
    std::size_t capacity() const noexcept;
    std::size_t retired_arrays() const;

private:
    bool looks_empty() const noexcept;
    storage::Array* grow(std::int64_t top, std::int64_t bottom, storage::Array* old);

    alignas(base::kCacheLine) std::atomic<std::int64_t> bottom_{0};
    alignas(base::kCacheLine) std::atomic<std::int64_t> top_{0};
    alignas(base::kCacheLine) std::atomic<storage::Array*> array_;
    mutable std::mutex retired_mutex_;
    std::vector<storage::Array*> retired_;
};

// The owner's handle: push and pop at the bottom. One per deque, kept by one thread.
class ChaseLevDeque {
public:
    explicit ChaseLevDeque(std::size_t requested)
        : inner_(std::make_shared<ChaseLevInner>(requested)) {}
    void push(ScheduledJob job) { inner_->push(std::move(job)); }
    std::optional<ScheduledJob> pop() noexcept { return inner_->pop(); }
    const std::shared_ptr<ChaseLevInner>& shared() const noexcept { return inner_; }

private:
    std::shared_ptr<ChaseLevInner> inner_;
};

}  // namespace quellis_scheduler::deque
