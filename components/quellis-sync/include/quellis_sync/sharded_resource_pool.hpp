// A bounded pool of reusable resources of varying byte size: four shards, each with 64
// buckets by size class (bucket b holds sizes 2^(b-1)+1 .. 2^b; bucket 0 holds 0 and 1),
// each bucket under its own spin lock, oldest item at the front.
//
// The item type T is movable, has `std::uint64_t byte_size() const` (fixed for its life) and
// releases its resource when destroyed. Invariants:
// - a thread always uses the same shard (`current_shard_index`), so threads seldom meet;
// - `count` and `total_bytes` change only while the bucket lock of the item is held; read
//   without a lock they are hints;
// - no path waits for a lock while holding one that another path waits for: `take_at_least`
//   waits for its own shard's buckets one at a time and only try-locks other shards,
//   `recycle` waits for its own bucket and only try-locks others, `clear` takes one shard's
//   64 locks in ascending order;
// - items are destroyed (resources released) only after every bucket lock is given back.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/cache_line.hpp"
#include "base/spin_lock.hpp"

namespace quellis_sync {

inline constexpr std::size_t kPoolShards = 4;
inline constexpr std::size_t kPoolBuckets = 64;

// 0 below 2, otherwise ceil(log2(size)).
constexpr std::size_t size_class(std::uint64_t size) noexcept {
    return size < 2 ? 0 : static_cast<std::size_t>(std::bit_width(size - 1));
}

// The calling thread's shard: SipHash-1-3 under zero keys of its process-unique id (8 bytes,
// least significant first), & 3. Computed on first use, fixed for the thread's life.
std::size_t current_shard_index();

template <class T>
class alignas(base::kCacheLine) ShardedResourcePool {
public:
    ShardedResourcePool(std::uint64_t max_count, std::uint64_t max_bytes)
        : max_count_per_shard_(std::max<std::uint64_t>(max_count / kPoolShards, 1)),
          max_bytes_per_shard_(max_bytes / kPoolShards) {}

    ShardedResourcePool(const ShardedResourcePool&) = delete;
    ShardedResourcePool& operator=(const ShardedResourcePool&) = delete;

    std::uint64_t max_count_per_shard() const noexcept { return max_count_per_shard_; }
    std::uint64_t max_bytes_per_shard() const noexcept { return max_bytes_per_shard_; }
    std::uint64_t shard_count(std::size_t shard) const noexcept {
        return shards_[shard].count.load();
    }
    std::uint64_t shard_total_bytes(std::size_t shard) const noexcept {
        return shards_[shard].total_bytes.load();
    }

    // An item of at least `min_size` bytes, removed from the pool; the own shard first, then
    // the others in the order K+1, K^2, K-1 (mod 4), each only try-locked.
    std::optional<T> take_at_least(std::uint64_t min_size) {
        const std::size_t c = size_class(min_size);
        if (c >= kPoolBuckets) return std::nullopt;
        const std::size_t k = current_shard_index();
        const std::size_t order[kPoolShards] = {k, (k + 1) % 4, k ^ 2, (k + 3) % 4};
        for (std::size_t i = 0; i < kPoolShards; ++i) {
            Shard& shard = shards_[order[i]];
            if (shard.count.load() == 0 || shard.total_bytes.load() < min_size) continue;
            if (auto item = take_from_shard(shard, c, min_size, /*wait=*/i == 0)) return item;
        }
        return std::nullopt;
    }

    // Stores `item` in the thread's shard, evicting the smallest-then-oldest items while the
    // shard is over a limit; an item larger than a whole shard is released at once.
    void recycle(T item) {
        const std::uint64_t s = item.byte_size();
        if (s > max_bytes_per_shard_ || max_count_per_shard_ == 0) return;  // `item` released here
        Shard& shard = shards_[current_shard_index()];
        const std::size_t c = size_class(s);
        std::vector<T> victims;
        {
            Bucket& own = shard.buckets[c];
            std::lock_guard guard(own.lock);
            std::uint64_t n = shard.count.fetch_add(1) + 1;
            std::uint64_t m = shard.total_bytes.fetch_add(s) + s;
            while (n > max_count_per_shard_ || m > max_bytes_per_shard_) {
                auto victim = evict_one(shard, c);
                if (!victim) break;  // every other bucket busy or empty: stay over until later
                const std::uint64_t size = victim->byte_size();
                m = m > size ? m - size : 0;
                --n;
                victims.push_back(std::move(*victim));
            }
            own.items.push_back(std::move(item));
        }
        // `victims` released here, after the lock.
    }

    // Empties every shard; other threads may go on using the pool meanwhile.
    void clear() {
        std::vector<T> drained;
        for (Shard& shard : shards_) {
            for (Bucket& bucket : shard.buckets) bucket.lock.lock();
            for (Bucket& bucket : shard.buckets) {
                for (T& item : bucket.items) drained.push_back(std::move(item));
                bucket.items.clear();
            }
            shard.total_bytes.store(0);
            shard.count.store(0);
            for (Bucket& bucket : shard.buckets) bucket.lock.unlock();
        }
        // `drained` released here, after every lock.
    }

private:
    // Items oldest first; buckets stay tiny (a shard holds a handful of items), so removal
    // from the middle or the front of a vector costs nothing worth a deque's footprint.
    struct alignas(base::kCacheLine) Bucket {
        base::SpinLock lock;
        std::vector<T> items;
    };

    struct alignas(base::kCacheLine) Shard {
        std::array<Bucket, kPoolBuckets> buckets;
        alignas(base::kCacheLine) std::atomic<std::uint64_t> total_bytes{0};
        std::atomic<std::uint64_t> count{0};
    };

    // Caller holds `bucket`'s lock.
    T remove_at(Shard& shard, Bucket& bucket, std::size_t index) {
        T item = std::move(bucket.items[index]);
        bucket.items.erase(bucket.items.begin() + static_cast<std::ptrdiff_t>(index));
        shard.total_bytes.fetch_sub(item.byte_size());
        shard.count.fetch_sub(1);
        return item;
    }

    bool acquire(Bucket& bucket, bool wait) noexcept {
        if (wait) {
            bucket.lock.lock();
            return true;
        }
        return bucket.lock.try_lock();
    }

    std::optional<T> take_from_shard(Shard& shard, std::size_t c, std::uint64_t min_size,
                                     bool wait) {
        {
            Bucket& bucket = shard.buckets[c];
            if (acquire(bucket, wait)) {
                std::lock_guard guard(bucket.lock, std::adopt_lock);
                // Newest first: the most recently used resource is the likeliest to be warm.
                for (std::size_t i = bucket.items.size(); i-- > 0;) {
                    if (bucket.items[i].byte_size() >= min_size) return remove_at(shard, bucket, i);
                }
            }
        }
        for (std::size_t b = c + 1; b < kPoolBuckets; ++b) {
            Bucket& bucket = shard.buckets[b];
            if (!acquire(bucket, wait)) continue;
            std::lock_guard guard(bucket.lock, std::adopt_lock);
            if (!bucket.items.empty()) return remove_at(shard, bucket, bucket.items.size() - 1);
        }
        return std::nullopt;
    }

    // The oldest item of the lowest non-empty bucket we can lock; bucket `held` is ours already.
    std::optional<T> evict_one(Shard& shard, std::size_t held) {
        for (std::size_t b = 0; b < kPoolBuckets; ++b) {
            Bucket& bucket = shard.buckets[b];
            if (b == held) {
                if (!bucket.items.empty()) return remove_at(shard, bucket, 0);
                continue;
            }
            if (!bucket.lock.try_lock()) continue;
            std::lock_guard guard(bucket.lock, std::adopt_lock);
            if (!bucket.items.empty()) return remove_at(shard, bucket, 0);
        }
        return std::nullopt;
    }

    std::array<Shard, kPoolShards> shards_;
    std::uint64_t max_count_per_shard_;
    std::uint64_t max_bytes_per_shard_;
};

}  // namespace quellis_sync
