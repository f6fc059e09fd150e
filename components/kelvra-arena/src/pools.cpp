/*
 * Implements the locked stacks and the pools built on them. A header is linked through its own
 * pool_next, so stacking needs no allocation: a push gives the mapping to the pool and a pop gives
 * it to the caller. Segment lookups try the thread's node and then walk the other shards, while
 * huge lookups search one node from the matching bucket upwards. The huge pool's per-node totals
 * are updated apart from the stacks and may briefly disagree with them.
 */
#include "kelvra_arena/pools.hpp"

#include <bit>
#include <mutex>
#include <string>

#include "base/fatal.hpp"
#include "dorvan/locality.hpp"
#include "kelvra_core/corruption.hpp"
#include "kelvra_core/tagged.hpp"
#include "kelvra_os/backend.hpp"

namespace kelvra_arena {

using kelvra_core::abort_unless;
using kelvra_core::address_limit;
using kelvra_core::make_tagged;
using kelvra_core::tagged_address;
using kelvra_core::tagged_count;

namespace {

std::uint64_t address_of(const SegmentHeader* item) {
    return reinterpret_cast<std::uint64_t>(item);
}
SegmentHeader* header_at(std::uint64_t address) {
    return reinterpret_cast<SegmentHeader*>(address);
}

constexpr std::uint32_t misses_between_refreshes = 31;
// Shared by the clean and abandoned pools, so a request that finds both empty counts two misses.
thread_local std::uint32_t MISS_COUNT = 0;

}  // namespace

// The head moves only under the lock, so the compare-and-swaps below succeed at the first try;
// they are kept so that a head is never published without its tag moving on.
void TaggedStack::push_locked(SegmentHeader* item) {
    // A higher address would spill into the tag bits of the head.
    abort_unless(address_of(item) < address_limit);
    std::uint64_t head = head_.load(std::memory_order_relaxed);
    // The link is stored before the release exchange publishes the item. Pushing B on (A, tag 7)
    // gives (B, 8), and popping B gives (A, 9), which differs from the first head though the
    // address is the same.
    do {
        item->pool_next.store(tagged_address(head), std::memory_order_relaxed);
    } while (!head_.compare_exchange_weak(head,
                                          make_tagged(address_of(item), tagged_count(head) + 1),
                                          std::memory_order_release, std::memory_order_relaxed));
    count_.fetch_add(1, std::memory_order_relaxed);
}

SegmentHeader* TaggedStack::pop_locked() {
    if (count_.load(std::memory_order_relaxed) == 0) return nullptr;
    std::uint64_t head = head_.load(std::memory_order_acquire);
    for (;;) {
        SegmentHeader* first = header_at(tagged_address(head));
        if (first == nullptr) return nullptr;
        const std::uint64_t next = first->pool_next.load(std::memory_order_relaxed);
        // A damaged link aborts here rather than becoming the head.
        abort_unless(next < address_limit);
        if (head_.compare_exchange_weak(head, make_tagged(next, tagged_count(head) + 1),
                                        std::memory_order_acquire, std::memory_order_acquire)) {
            count_.fetch_sub(1, std::memory_order_relaxed);
            first->pool_next.store(0, std::memory_order_relaxed);
            return first;
        }
    }
}

void TaggedStack::push(SegmentHeader* item) {
    std::lock_guard guard(lock_);
    push_locked(item);
}

SegmentHeader* TaggedStack::pop() {
    std::lock_guard guard(lock_);
    return pop_locked();
}

// The lock covers only the two exchanges; the caller then owns the chain and walks it unlocked.
DetachedChain TaggedStack::detach_all() {
    std::lock_guard guard(lock_);
    const std::uint64_t head = head_.exchange(0, std::memory_order_acquire);
    const std::uint64_t count = count_.exchange(0, std::memory_order_relaxed);
    return {header_at(tagged_address(head)), count};
}

// The caller must own the whole chain and pass its true length, since neither is checked here. The
// old link of `last` is overwritten.
void TaggedStack::push_chain(SegmentHeader* first, SegmentHeader* last, std::uint64_t length) {
    std::lock_guard guard(lock_);
    abort_unless(address_of(first) < address_limit);
    std::uint64_t head = head_.load(std::memory_order_relaxed);
    // Retried until it lands: giving up would lose every mapping of the chain.
    do {
        last->pool_next.store(tagged_address(head), std::memory_order_relaxed);
    } while (!head_.compare_exchange_weak(head,
                                          make_tagged(address_of(first), tagged_count(head) + 1),
                                          std::memory_order_release, std::memory_order_relaxed));
    count_.fetch_add(length, std::memory_order_relaxed);
}

std::uint32_t segment_pool_miss_count() { return MISS_COUNT; }

SegmentHeader* GlobalSegmentPool::pop() {
    std::size_t own = dorvan::current_numa_node() % shard_count;
    if (SegmentHeader* hit = shards[own].pop()) return hit;

    std::size_t start = own;
    // Misses 1 to 31 only raise the counter; the 32nd resets it and refreshes the node.
    if (MISS_COUNT < misses_between_refreshes) {
        ++MISS_COUNT;
    } else {
        // The OS may have moved this thread to another node since its node was cached.
        MISS_COUNT = 0;
        const std::size_t fresh = dorvan::refresh_numa_node() % shard_count;
        if (fresh != own) {
            if (SegmentHeader* hit = shards[fresh].pop()) return hit;
            start = fresh;
        }
    }
    // Starts at 1 because shards[start] was just found empty. After a move to another node, the
    // old shard is tried again in its turn.
    for (std::size_t k = 1; k < shard_count; ++k) {
        if (SegmentHeader* hit = shards[(start + k) % shard_count].pop()) return hit;
    }
    return nullptr;
}

std::size_t huge_bucket_of(std::uint64_t length) {
    if (length <= (std::uint64_t{16} << 10)) return 0;
    // Subtracting 1 keeps exact powers in the lower bucket: 32 KiB gives 15 - 14 = 1, one byte
    // more gives 2, and 16 MiB gives 10, the last.
    const auto ceil_log2 = static_cast<std::size_t>(std::bit_width(length - 1));
    return ceil_log2 - 14;
}

std::uint64_t huge_bucket_capacity(std::size_t bucket) {
    // From bucket 4 up this holds a bucket to about 256 MiB: 64 mappings of at most 4 MiB in
    // bucket 8, 16 of at most 16 MiB in bucket 10.
    return std::min<std::uint64_t>(std::uint64_t{16384} >> bucket, 1024);
}

SegmentHeader* GlobalHugePool::pop_from_node(std::uint64_t length, std::size_t node,
                                             std::size_t bucket) {
    if (node >= shard_count) {
        base::fatal("invariant: huge pool node index " + std::to_string(node) + " out of bounds");
    }
    Node& n = nodes[node];
    if (bucket >= huge_bucket_count || n.cached_count.load(std::memory_order_relaxed) == 0) {
        return nullptr;
    }
    SegmentHeader* result = nullptr;
    for (std::size_t j = bucket; j < huge_bucket_count && result == nullptr; ++j) {
        HugeBucket& b = n.buckets[j];
        if (b.approximate_count() == 0) continue;
        if (j > bucket) {
            // Everything cached in a larger bucket is longer than any request of this one.
            result = b.pop();
            continue;
        }
        // First fit; shorter mappings are set aside in popping order and put back in place.
        SegmentHeader* aside_first = nullptr;
        SegmentHeader* aside_last = nullptr;
        std::uint64_t aside = 0;
        // If the stack holds 3, 2.5 and 3.5 MiB and the request needs 3.2 MiB, the first two are
        // set aside, the third is returned, and push_chain leaves 3 and 2.5 in their old order.
        while (SegmentHeader* candidate = b.pop()) {
            if (candidate->mapping_length() >= length) {
                result = candidate;
                break;
            }
            if (aside_last == nullptr) {
                aside_first = candidate;
            } else {
                aside_last->pool_next.store(address_of(candidate), std::memory_order_relaxed);
            }
            aside_last = candidate;
            ++aside;
        }
        if (aside != 0) b.push_chain(aside_first, aside_last, aside);
    }
    if (result != nullptr) {
        n.cached_count.fetch_sub(1, std::memory_order_relaxed);
        n.cached_bytes.fetch_sub(result->mapping_length(), std::memory_order_relaxed);
    }
    return result;
}

// The node recorded in the header picks the shard, not the freeing thread's node. The length must
// not exceed largest_cached_mapping, or the bucket index would run past the array.
bool GlobalHugePool::push(SegmentHeader* header) {
    const std::uint64_t length = header->mapping_length();
    const std::size_t bucket = huge_bucket_of(length);
    Node& n = nodes[header->node % shard_count];
    HugeBucket& b = n.buckets[bucket];
    if (b.approximate_count() >= huge_bucket_capacity(bucket)) return false;
    b.push(header);
    n.cached_count.fetch_add(1, std::memory_order_relaxed);
    n.cached_bytes.fetch_add(length, std::memory_order_relaxed);
    return true;
}

void GlobalHugePool::purge() {
    for (Node& n : nodes) {
        for (HugeBucket& b : n.buckets) {
            // Detaching first means the unmapping runs without the bucket's lock, and no other
            // thread can pop a mapping that is being released.
            const auto [head, count] = b.detach_all();
            if (count == 0) continue;
            n.cached_count.fetch_sub(count, std::memory_order_relaxed);
            std::uint64_t bytes = 0;
            for (SegmentHeader* h = head; h != nullptr;) {
                // The link and the length are kept in the mapping itself, so both are read before
                // it is unmapped.
                SegmentHeader* next = header_at(h->pool_next.load(std::memory_order_relaxed));
                const std::uint64_t length = h->mapping_length();
                bytes += length;
                // A failed unmap still drops the mapping: the pool never retries it.
                if (h->raw_base != nullptr)
                    kelvra_os::MemoryBackendWrapper::deallocate(h->raw_base, length);
                h = next;
            }
            n.cached_bytes.fetch_sub(bytes, std::memory_order_relaxed);
        }
    }
}

}  // namespace kelvra_arena
