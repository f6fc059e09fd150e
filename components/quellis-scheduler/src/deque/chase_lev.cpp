#include "quellis_scheduler/deque/chase_lev.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/fatal.hpp"
#include "quellis_utils/memory.hpp"

namespace quellis_scheduler::deque {

namespace storage {

Array::Array(std::size_t capacity) : capacity_(capacity), mask_(capacity - 1) {
    base::fatal_unless(std::has_single_bit(capacity),
                       "assertion failed: capacity.is_power_of_two()");
    base::fatal_unless(capacity < (std::size_t{1} << 56),
                       "invariant: deque capacity has a valid allocation layout");
    buffer_ = static_cast<std::uint64_t*>(
        quellis_utils::allocate_deque_storage(capacity * sizeof(JobRecord)));
}

Array::~Array() { quellis_utils::release_deque_storage(buffer_, capacity_ * sizeof(JobRecord)); }

void Array::put(std::int64_t position, const JobRecord& record) noexcept {
    std::uint64_t words[kWords];
    std::memcpy(words, &record, sizeof words);
    std::uint64_t* target = slot(position);
    for (std::size_t i = 0; i < kWords; ++i) {
        std::atomic_ref<std::uint64_t>(target[i]).store(words[i], std::memory_order_relaxed);
    }
}

JobRecord Array::get(std::int64_t position) const noexcept {
    std::uint64_t words[kWords];
    std::uint64_t* source = slot(position);
    for (std::size_t i = 0; i < kWords; ++i) {
        words[i] = std::atomic_ref<std::uint64_t>(source[i]).load(std::memory_order_relaxed);
    }
    JobRecord record;
    std::memcpy(&record, words, sizeof words);
    return record;
}

}  // namespace storage

StolenBatch::StolenBatch(StolenBatch&& other) noexcept : start_(other.start_), end_(other.end_) {
    std::copy(other.records_ + start_, other.records_ + end_, records_ + start_);
    other.start_ = other.end_ = 0;
}

StolenBatch::~StolenBatch() {
    while (!empty()) take_front();  // each released unrun as it goes out of scope
}

ChaseLevInner::ChaseLevInner(std::size_t requested)
    : array_(new storage::Array(
          std::max(std::bit_ceil(std::max<std::size_t>(requested, 1)), kMinDequeCapacity))) {}

ChaseLevInner::~ChaseLevInner() {
    storage::Array* array = array_.load(std::memory_order_relaxed);
    const std::int64_t bottom = bottom_.load(std::memory_order_relaxed);
    for (std::int64_t p = top_.load(std::memory_order_relaxed); p < bottom; ++p) {
        ScheduledJob::adopt(array->get(p));  // released unrun
    }
    delete array;
    std::lock_guard guard(retired_mutex_);
    for (storage::Array* old : retired_) delete old;
}

storage::Array* ChaseLevInner::grow(std::int64_t top, std::int64_t bottom, storage::Array* old) {
    auto* bigger = new storage::Array(old->capacity() * 2);
    for (std::int64_t p = top; p < bottom; ++p) bigger->put(p, old->get(p));
    // Release: a thief that loads the new array sees the copied slots.
    array_.store(bigger, std::memory_order_release);
    std::lock_guard guard(retired_mutex_);
    retired_.push_back(old);
    return bigger;
}

void ChaseLevInner::push(ScheduledJob job) {
    const std::int64_t b = bottom_.load(std::memory_order_relaxed);
    const std::int64_t t = top_.load(std::memory_order_acquire);
    storage::Array* array = array_.load(std::memory_order_relaxed);
    if (b - t >= static_cast<std::int64_t>(array->capacity()) - 1) array = grow(t, b, array);
    array->put(b, std::move(job).into_record());
    // Release: the slot is written before a thief can see the new bottom.
    bottom_.store(b + 1, std::memory_order_release);
}

std::optional<ScheduledJob> ChaseLevInner::pop() noexcept {
    // Top only grows and only we move bottom, so a deque we see empty now stays empty until
    // our next push: no need to pay for the fence below.
    if (bottom_.load(std::memory_order_relaxed) <= top_.load(std::memory_order_relaxed))
        return std::nullopt;
    const std::int64_t b = bottom_.load(std::memory_order_relaxed) - 1;
    storage::Array* array = array_.load(std::memory_order_relaxed);
    bottom_.store(b, std::memory_order_relaxed);
    // Full fence on every pop: our lowered bottom and a thief's read of it are ordered
    // against the thief's fence, so either the thief sees the item gone or we see its move
    // of top. Skipping it when the deque is long lets a slow thief's view of bottom stay
    // stale across several pops and hand one job to both of us.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    const std::int64_t t = top_.load(std::memory_order_relaxed);
    if (b - t > 0) return ScheduledJob::adopt(array->get(b));
    if (b == t) {
        // The last item: whoever moves top first owns it.
        const JobRecord record = array->get(b);
        std::int64_t expected = t;
        const bool won = top_.compare_exchange_strong(expected, t + 1, std::memory_order_seq_cst,
                                                      std::memory_order_relaxed);
        bottom_.store(b + 1, std::memory_order_relaxed);
        if (won) return ScheduledJob::adopt(record);
        return std::nullopt;
    }
    bottom_.store(b + 1, std::memory_order_relaxed);  // was empty
    return std::nullopt;
}

// A thief's quick look without the fence: an empty-looking deque is skipped. A steal may
// always miss a job pushed at the same moment; the owner still finds it.
bool ChaseLevInner::looks_empty() const noexcept {
    return bottom_.load(std::memory_order_relaxed) <= top_.load(std::memory_order_relaxed);
}

std::optional<ScheduledJob> ChaseLevInner::steal_one() noexcept {
    if (looks_empty()) return std::nullopt;
    for (;;) {
        std::int64_t t = top_.load(std::memory_order_acquire);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const std::int64_t b = bottom_.load(std::memory_order_acquire);
        if (b - t < 1) return std::nullopt;
        const JobRecord record = array_.load(std::memory_order_acquire)->get(t);
        if (top_.compare_exchange_strong(t, t + 1, std::memory_order_seq_cst,
                                         std::memory_order_relaxed)) {
            return ScheduledJob::adopt(record);
        }
        // Lost to the owner or another thief: look again.
    }
}

StolenBatch ChaseLevInner::steal_batch() noexcept {
    StolenBatch batch;
    if (looks_empty()) return batch;
    for (;;) {
        std::int64_t t = top_.load(std::memory_order_acquire);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::int64_t b = bottom_.load(std::memory_order_acquire);
        const std::int64_t size = b - t;
        if (size <= 0) return batch;
        const auto limit = static_cast<std::size_t>(
            std::min<std::int64_t>(std::max<std::int64_t>(size / 2, 1), kMaxBatch));
        while (batch.size() < limit) {
            if (!batch.empty()) {
                std::atomic_thread_fence(std::memory_order_seq_cst);
                b = bottom_.load(std::memory_order_acquire);
                if (b - t < 1) return batch;
            }
            const JobRecord record = array_.load(std::memory_order_acquire)->get(t);
            if (!top_.compare_exchange_strong(t, t + 1, std::memory_order_seq_cst,
                                              std::memory_order_relaxed))
                break;
            batch.push(record);
            ++t;
        }
        // A lost race before the first item: look again; after it, keep what we have.
        if (!batch.empty()) return batch;
    }
}

std::int64_t ChaseLevInner::size() const noexcept {
    return bottom_.load(std::memory_order_acquire) - top_.load(std::memory_order_acquire);
}

std::size_t ChaseLevInner::capacity() const noexcept {
    return array_.load(std::memory_order_acquire)->capacity();
}

std::size_t ChaseLevInner::retired_arrays() const {
    std::lock_guard guard(retired_mutex_);
    return retired_.size();
}

}  // namespace quellis_scheduler::deque
