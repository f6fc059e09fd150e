// A hash map split into a power-of-two number of segments, each an ordinary hash table behind
// its own reader-writer lock, so that lookups of different keys rarely share a lock.
//
// Invariants:
// - at most one value is ever stored per key: a miss re-checks under the write lock, and the
//   value-making function runs only for a key still absent there;
// - a thread holds at most one segment lock at a time and releases the read lock before it
//   asks for the write lock, so the map cannot deadlock on itself;
// - a value-making function that throws poisons its segment for good: every later call for a
//   key of that segment returns `SegmentPoisoned`, the other segments keep working.
//
// The segment is picked by SipHash-1-3 under two random keys drawn per map; each segment's
// table hashes with keys of its own. Keys feed the hasher as `hash_key` (siphash.hpp) says.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/cache_line.hpp"
#include "base/fatal.hpp"
#include "quellis_sync/siphash.hpp"

namespace quellis_sync {

struct SegmentPoisoned {
    std::uint64_t segment;
    friend bool operator==(const SegmentPoisoned&, const SegmentPoisoned&) = default;
};

// "SegmentPoisoned { segment: 3 }"
std::string debug_string(const SegmentPoisoned& error);

struct SipKeys {
    std::uint64_t k0;
    std::uint64_t k1;
};

// Fresh random keys for one hashing state (process-wide random seed, never repeats a pair).
SipKeys random_sip_keys();

template <class K, class V>
class ConcurrentHashMap {
public:
    explicit ConcurrentHashMap(std::size_t segment_count)
        : keys_(random_sip_keys()), segment_count_(segment_count) {
        base::fatal_unless(segment_count != 0 && (segment_count & (segment_count - 1)) == 0,
                           "invariant: segment count is a power of two");
        segments_ = std::make_unique<Segment[]>(segment_count);
    }

    ConcurrentHashMap(const ConcurrentHashMap&) = delete;
    ConcurrentHashMap& operator=(const ConcurrentHashMap&) = delete;

    std::size_t segment_count() const noexcept { return segment_count_; }

    std::size_t segment_index(const K& key) const noexcept {
        return static_cast<std::size_t>(sip13_of_key(keys_.k0, keys_.k1, key) &
                                        (segment_count_ - 1));
    }

    // A copy of the value stored under `key`, storing `make()` first when it is absent.
    template <class Make>
    std::expected<V, SegmentPoisoned> get_or_insert_with(const K& key, Make&& make) {
        const std::size_t s = segment_index(key);
        Segment& segment = segments_[s];
        const SegmentPoisoned poisoned{static_cast<std::uint64_t>(s)};
        {
            std::shared_lock read(segment.lock);
            if (segment.poisoned) return std::unexpected(poisoned);
            if (!segment.table.empty()) {
                if (auto found = segment.table.find(key); found != segment.table.end())
                    return found->second;
            }
        }
        std::unique_lock write(segment.lock);
        if (segment.poisoned) return std::unexpected(poisoned);
        // Another thread may have stored the key between our read and write lock.
        if (auto found = segment.table.find(key); found != segment.table.end())
            return found->second;
        try {
            V value = std::forward<Make>(make)();
            segment.table.emplace(key, value);
            return value;
        } catch (...) {
            segment.poisoned = true;
            throw;
        }
    }

private:
    struct SegmentHash {
        SipKeys keys;
        std::size_t operator()(const K& key) const noexcept {
            return static_cast<std::size_t>(sip13_of_key(keys.k0, keys.k1, key));
        }
    };

    struct alignas(base::kCacheLine) Segment {
        Segment() : table(0, SegmentHash{random_sip_keys()}) {}
        std::shared_mutex lock;
        bool poisoned = false;  // written only under the write lock, read under either lock
        std::unordered_map<K, V, SegmentHash> table;
    };

    SipKeys keys_;
    std::size_t segment_count_;
    std::unique_ptr<Segment[]> segments_;
};

}  // namespace quellis_sync
