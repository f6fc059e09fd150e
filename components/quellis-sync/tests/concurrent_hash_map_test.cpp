/*
 * Exercises the concurrent map through get_or_insert_with: racing inserts, hits, a throwing maker,
 * a single segment, rejected segment counts and per-map hash keys. Values are shared pointers, so
 * a test can tell by address whether two calls returned the same stored object. Placement is
 * random per map, so tests ask segment_index where a key lands instead of assuming it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "quellis_sync/concurrent_hash_map.hpp"

namespace {

using quellis_sync::ConcurrentHashMap;
using quellis_sync::SegmentPoisoned;
using Value = std::shared_ptr<const int>;

// A key of the pipeline cache's shape: two type identities and a width.
struct PipelineLikeKey {
    std::uint64_t builder;
    std::uint64_t element;
    std::uint32_t width;
    // Must write the same bytes for keys that compare equal, or a stored key would not be found
    // again; here all three compared fields go in, 20 bytes in total.
    void hash_into(quellis_sync::SipHasher13& hasher) const {
        hasher.write_int(builder);
        hasher.write_int(element);
        hasher.write_int(width);
    }
    friend bool operator==(const PipelineLikeKey&, const PipelineLikeKey&) = default;
};

TEST(ConcurrentHashMap, MakerRunsOncePerKeyUnderContentionAndAllSeeOneValue) {
    constexpr int kThreads = 8;
    constexpr int kKeys = 500;
    ConcurrentHashMap<PipelineLikeKey, Value> map(16);
    std::vector<std::atomic<int>> made(kKeys);
    std::vector<std::vector<const int*>> seen(kThreads, std::vector<const int*>(kKeys));
    // Releases all eight threads together so that their first inserts overlap; otherwise an early
    // thread could store many keys before the next one starts.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kKeys; ++i) {
                // 7 shares no factor with 500, so each thread visits every key exactly once; t
                // only shifts the start, e.g. thread 1 goes 13, 20, 27.
                const int k =
                    (i * 7 + t * 13) % kKeys;  // threads walk the keys in different orders
                auto value = map.get_or_insert_with({1, 2, static_cast<std::uint32_t>(k)}, [&] {
                    made[k].fetch_add(1);
                    return std::make_shared<const int>(k);
                });
                ASSERT_TRUE(value.has_value());
                ASSERT_EQ(**value, k);
                // Each thread writes only its own row, so no lock is needed. The raw pointers stay
                // valid because the map keeps a reference to each value.
                seen[t][k] = value->get();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int k = 0; k < kKeys; ++k) {
        EXPECT_EQ(made[k].load(), 1) << "key " << k;
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][k], seen[0][k]) << "key " << k;
    }
}

TEST(ConcurrentHashMap, PresentKeyIsReturnedWithoutCallingTheMaker) {
    ConcurrentHashMap<std::uint32_t, Value> map(4);
    const auto first = map.get_or_insert_with(9, [] { return std::make_shared<const int>(1); });
    ASSERT_TRUE(first.has_value());
    const auto again = map.get_or_insert_with(9, []() -> Value {
        ADD_FAILURE() << "maker called for a present key";
        return nullptr;
    });
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->get(), first->get());
    EXPECT_EQ(first->use_count(), 3);  // the map's, `first`'s and `again`'s references
}

TEST(ConcurrentHashMap, ThrowingMakerPoisonsOnlyItsSegment) {
    ConcurrentHashMap<std::uint32_t, Value> map(16);
    const std::uint32_t bad_key = 0;
    const std::size_t bad = map.segment_index(bad_key);
    // One key already stored in the doomed segment, to show the read path is refused too.
    std::uint32_t neighbour = 1;
    while (map.segment_index(neighbour) != bad) ++neighbour;
    ASSERT_TRUE(map.get_or_insert_with(neighbour, [] { return std::make_shared<const int>(5); }));

    // The map marks the segment poisoned and then rethrows, so the maker's own exception reaches
    // the caller.
    EXPECT_THROW(map.get_or_insert_with(bad_key, []() -> Value { base::fatal("maker failed"); }),
                 base::FatalAssertion);

    int other_segments = 0;
    // The range includes `neighbour`, whose value was stored before the failure and must now be
    // refused as well.
    for (std::uint32_t key = 1; key < 200; ++key) {
        auto result =
            map.get_or_insert_with(key, [key] { return std::make_shared<const int>(key); });
        if (map.segment_index(key) == bad) {
            ASSERT_FALSE(result.has_value()) << "key " << key;
            EXPECT_EQ(result.error(), SegmentPoisoned{bad});
        } else {
            ASSERT_TRUE(result.has_value()) << "key " << key;
            EXPECT_EQ(**result, static_cast<int>(key));
            ++other_segments;
        }
    }
    // With 16 segments about 187 of the 199 keys should land elsewhere; 100 leaves ample room for
    // random placement.
    EXPECT_GT(other_segments, 100);
}

TEST(ConcurrentHashMap, SingleSegmentHoldsEveryKey) {
    ConcurrentHashMap<std::uint64_t, Value> map(1);
    for (std::uint64_t key = 0; key < 100; ++key) {
        // One segment gives a mask of 0, so every hash maps to index 0.
        EXPECT_EQ(map.segment_index(key), 0u);
        ASSERT_TRUE(
            map.get_or_insert_with(key, [key] { return std::make_shared<const int>(int(key)); }));
    }
    for (std::uint64_t key = 0; key < 100; ++key) {
        // A hit ignores this maker and returns the stored pointer, which the dereference relies
        // on.
        EXPECT_EQ(**map.get_or_insert_with(key, []() -> Value { return nullptr; }), int(key));
    }
}

TEST(ConcurrentHashMap, SegmentCountMustBeAPowerOfTwo) {
    // 3 & 2 is 2 and 12 & 11 is 8, so both fail the mask test; 0 would pass it and is caught by
    // the separate non-zero check.
    for (std::size_t bad : {0, 3, 12}) {
        try {
            ConcurrentHashMap<std::uint32_t, Value> map(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const base::FatalAssertion& e) {
            EXPECT_STREQ(e.what(), "invariant: segment count is a power of two");
        }
    }
}

TEST(SegmentPoisoned, DebugFormNamesTheSegment) {
    EXPECT_EQ(quellis_sync::debug_string(SegmentPoisoned{3}), "SegmentPoisoned { segment: 3 }");
}

TEST(ConcurrentHashMap, EachMapDrawsItsOwnHashKeys) {
    // Two maps place the same keys differently (with 64 segments and 64 keys, an identical
    // placement by chance has probability 64^-64).
    ConcurrentHashMap<std::uint32_t, Value> a(64), b(64);
    int differ = 0;
    for (std::uint32_t key = 0; key < 64; ++key)
        differ += a.segment_index(key) != b.segment_index(key);
    EXPECT_GT(differ, 0);
}

}  // namespace
