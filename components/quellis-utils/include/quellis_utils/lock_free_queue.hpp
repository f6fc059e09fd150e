// A bounded multi-producer multi-consumer ring after Vyukov: each slot carries a sequence
// number that says whose turn it is, so producers and consumers claim positions with one
// compare-and-swap on their cursor and never touch each other's cursor.
//
// Slot i starts with sequence i. A producer at position pos may write when seq == pos and
// publishes with seq = pos + 1; a consumer at pos may read when seq == pos + 1 and frees the
// slot for the next lap with seq = pos + capacity. A full ring refuses (hands the value back).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/cache_line.hpp"
#include "base/cpu.hpp"

namespace quellis_utils {

template <class T, std::size_t Capacity>
class LockFreeQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0, "capacity is a power of two");

public:
    static constexpr std::size_t kCapacity = Capacity;
    static constexpr std::uint64_t kMask = Capacity - 1;

    LockFreeQueue() : slots_(std::make_unique<Slot[]>(Capacity)) {
        for (std::size_t i = 0; i < Capacity; ++i)
            slots_[i].sequence.store(i, std::memory_order_relaxed);
    }

    LockFreeQueue(const LockFreeQueue&) = delete;
    LockFreeQueue& operator=(const LockFreeQueue&) = delete;

    // Empty on success; the value handed back when the ring is full.
    std::optional<T> try_push(T value) {
        std::uint64_t pos = tail_.value.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[pos & kMask];
            // Acquire: the consumer that freed this slot has finished reading it.
            const std::uint64_t seq = slot.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::int64_t>(seq - pos);
            if (diff == 0) {
                if (tail_.value.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    slot.value = std::move(value);
                    // Release: the value is written before a consumer may see the slot full.
                    slot.sequence.store(pos + 1, std::memory_order_release);
                    return std::nullopt;
                }
                // `pos` now holds the tail just seen.
            } else if (diff < 0) {
                return value;  // the slot still holds last lap's value: full
            } else {
                pos = tail_.value.load(std::memory_order_relaxed);
            }
        }
    }

    // Prefetches, for writing, the slot that the next push would fill: where one thread does
    // most of the pushing, the slot's lines come back from the consumer that last emptied it
    // while the producer still does other work. A hint: it changes nothing the ring does.
    void prefetch_next_push() const noexcept {
        const Slot& slot = slots_[tail_.value.load(std::memory_order_relaxed) & kMask];
        const auto* bytes = reinterpret_cast<const unsigned char*>(&slot);
        for (std::size_t offset = 0; offset < sizeof(Slot); offset += base::kCacheLine)
            base::prefetch_for_write(bytes + offset);
    }

    std::optional<T> try_pop() {
        std::uint64_t pos = head_.value.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[pos & kMask];
            // Acquire: pairs with the producer's release, the value is complete.
            const std::uint64_t seq = slot.sequence.load(std::memory_order_acquire);
            const auto diff = static_cast<std::int64_t>(seq - (pos + 1));
            if (diff == 0) {
                if (head_.value.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    T value = std::move(slot.value);
                    // Release: our read is done before a producer may overwrite the slot.
                    slot.sequence.store(pos + Capacity, std::memory_order_release);
                    return value;
                }
            } else if (diff < 0) {
                return std::nullopt;  // empty
            } else {
                pos = head_.value.load(std::memory_order_relaxed);
            }
        }
    }

private:
    // The value first: a 64-byte-aligned value then starts the slot, and the sequence shares
    // the value's last line instead of taking a line of its own.
    struct alignas(base::kCacheLine) Slot {
        T value{};
        std::atomic<std::uint64_t> sequence{0};
    };

    base::CachePadded<std::atomic<std::uint64_t>> head_{};  // next position to dequeue
    base::CachePadded<std::atomic<std::uint64_t>> tail_{};  // next position to enqueue
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace quellis_utils
