// The process-wide stock of segments and large mappings: a clean segment pool (empty segments
// ready for reuse), an abandoned segment pool (segments of exited threads that still hold blocks)
// and a cache of large mappings by size bucket, each sharded by NUMA node (node & 15).
//
// Every shard and bucket is a stack with its own spin lock and a tagged head (48-bit address,
// 16-bit tag bumped on every push and pop), chained through the headers' `pool_next`. The lock
// serialises pushes and pops; the tag keeps a head from ever being reused with a stale link.
// Counts are atomic and read without the lock for cheap decisions (skip empty shards, retention
// limit) that may be slightly stale. Lock, head and count sit on separate cache lines.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/cache_line.hpp"
#include "base/spin_lock.hpp"
#include "kelvra_core/segment.hpp"

namespace kelvra_arena {

using kelvra_core::SegmentHeader;

inline constexpr std::size_t shard_count = 16;
inline constexpr std::size_t huge_bucket_count = 11;

// A detached chain and the count it had.
struct DetachedChain {
    SegmentHeader* head;
    std::uint64_t count;
};

class TaggedStack {
public:
    // Ends the process when `item` does not fit a tagged word.
    void push(SegmentHeader* item);
    // Null when the stack is empty.
    SegmentHeader* pop();
    // Takes the whole chain (the tag restarts at 0).
    DetachedChain detach_all();
    // Links `first`..`last` (already chained through `pool_next`) in front of the head at once.
    void push_chain(SegmentHeader* first, SegmentHeader* last, std::uint64_t length);

    std::uint64_t approximate_count() const { return count_.load(std::memory_order_relaxed); }

private:
    void push_locked(SegmentHeader* item);
    SegmentHeader* pop_locked();

    alignas(base::kCacheLine) base::SpinLock lock_;
    alignas(base::kCacheLine) std::atomic<std::uint64_t> head_{0};
    alignas(base::kCacheLine) std::atomic<std::uint64_t> count_{0};
};

struct PoolShard : TaggedStack {
    // Written by the decay thread, read by nobody.
    alignas(base::kCacheLine) std::atomic<std::uint64_t> decay_unmapped{0};
    std::atomic<std::uint64_t> decay_passes{0};
};

class GlobalSegmentPool {
public:
    // Own node's shard first, then the others in turn; re-reads the thread's node every 32nd
    // miss of its own shard. Null when every shard is empty.
    SegmentHeader* pop();
    void push(std::size_t shard, SegmentHeader* segment) {
        shards[shard % shard_count].push(segment);
    }
    PoolShard& shard_for(const SegmentHeader& segment) {
        return shards[segment.node % shard_count];
    }

    PoolShard shards[shard_count];
};

// Misses of the calling thread's own shard since its last node refresh (exposed for tests).
std::uint32_t segment_pool_miss_count();

using HugeBucket = TaggedStack;

class GlobalHugePool {
public:
    struct alignas(base::kCacheLine) Node {
        HugeBucket buckets[huge_bucket_count];
        alignas(base::kCacheLine) std::atomic<std::uint64_t> cached_count{0};
        alignas(base::kCacheLine) std::atomic<std::uint64_t> cached_bytes{0};
    };

    // First fit in bucket `bucket` of `node`, else any mapping of a larger bucket; null on a miss.
    SegmentHeader* pop_from_node(std::uint64_t length, std::size_t node, std::size_t bucket);
    // Caches a large mapping's header; false when its bucket is full (the caller unmaps).
    bool push(SegmentHeader* header);
    // Empties every bucket and unmaps the mappings.
    void purge();

    Node nodes[shard_count];
};

// A memory backend's pools.
struct PoolSet {
    GlobalSegmentPool clean;
    GlobalSegmentPool abandoned;
    GlobalHugePool huge;
};

// The host backend's pools, the only set the system fills.
constinit inline PoolSet WRAPPER_BACKEND_POOLS;

// Huge bucket of a mapping of `length` bytes (0 up to 16 KiB, then one per power of two).
std::size_t huge_bucket_of(std::uint64_t length);
// Mappings a bucket holds at most.
std::uint64_t huge_bucket_capacity(std::size_t bucket);
inline constexpr std::uint64_t largest_cached_mapping = std::uint64_t{16} << 20;

}  // namespace kelvra_arena
