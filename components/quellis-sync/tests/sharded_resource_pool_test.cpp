/*
 * Exercises a pool that files items by size class into shards and hands back one at least as large
 * as asked. Each item reports its own destruction to a shared log, so the tests read the pool's
 * decisions from two places: the shard counters and the ids in that log. Most tests stay on the
 * calling thread and therefore on its own shard, while a helper thread reaches a different one.
 * The last test mixes recycling, taking and clearing across threads and checks that each id is
 * released exactly once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quellis_sync/sharded_resource_pool.hpp"

namespace {

using quellis_sync::ShardedResourcePool;

// Records every release, so a test can tell which item the pool let go and that none is
// released twice.
struct ReleaseLog {
    std::mutex mutex;
    std::vector<int> released;
    // Returns a copy made under the lock, so a test can sort or compare it without holding the
    // mutex.
    std::vector<int> ids() {
        std::lock_guard guard(mutex);
        return released;
    }
};

// Move-only, because declaring the move constructor suppresses copying. At most one object per id
// holds the log pointer, and that object alone reports the release.
class Item {
public:
    Item(int id, std::uint64_t size, std::shared_ptr<ReleaseLog> log)
        : id_(id), size_(size), log_(std::move(log)) {}
    // Moving the pointer leaves the source's `log_` null, so destroying the moved-from shell logs
    // nothing.
    Item(Item&& other) noexcept : id_(other.id_), size_(other.size_), log_(std::move(other.log_)) {}
    // The overwritten item counts as released. `release()` has to run first because it logs the
    // old `id_`, which the next assignment replaces.
    Item& operator=(Item&& other) noexcept {
        release();
        id_ = other.id_;
        size_ = other.size_;
        log_ = std::move(other.log_);
        return *this;
    }
    ~Item() { release(); }
    std::uint64_t byte_size() const { return size_; }
    int id() const { return id_; }

private:
    // A null log marks an item that was moved from or has already reported. The reset at the end
    // puts this item in that state, so a later call does nothing.
    void release() {
        if (!log_) return;
        std::lock_guard guard(log_->mutex);
        log_->released.push_back(id_);
        log_.reset();
    }
    int id_;
    std::uint64_t size_;
    std::shared_ptr<ReleaseLog> log_;
};

struct PoolFixture : ::testing::Test {
    // The fixture keeps its own reference for the whole test, so an item dropping its reference
    // while it holds the log's mutex cannot destroy that mutex.
    std::shared_ptr<ReleaseLog> log = std::make_shared<ReleaseLog>();
    Item item(int id, std::uint64_t size) { return Item(id, size, log); }
    // The answer depends on the calling thread, so call it from the thread whose shard is meant,
    // not from inside a helper thread.
    static std::size_t own_shard() { return quellis_sync::current_shard_index(); }
};

// The cases sit on both sides of powers of two: 64 gives 6 while 65 to 128 give 7. The top value,
// one above 2^63, gives 64, so the classes run from 0 to 64.
TEST(SizeClass, IsCeilLog2WithZeroBelowTwo) {
    const std::pair<std::uint64_t, std::size_t> cases[] = {
        {0, 0},   {1, 0},       {2, 1},       {3, 2},           {4, 2},
        {5, 3},   {64, 6},      {65, 7},      {80, 7},          {128, 7},
        {129, 8}, {262144, 18}, {262145, 19}, {1ULL << 63, 63}, {(1ULL << 63) + 1, 64},
    };
    for (const auto& [size, expected] : cases)
        EXPECT_EQ(quellis_sync::size_class(size), expected) << size;
}

// Division rounds down, but the count limit never drops below 1: a total of 3 gives 0, raised to
// 1. The byte limit has no such floor, so a total of 0 stays 0.
TEST_F(PoolFixture, PerShardLimitsAreAQuarterOfTheTotals) {
    const struct {
        std::uint64_t count, bytes, per_count, per_bytes;
    } cases[] = {
        {8, 536870912, 2, 134217728},
        {32, 1048576, 8, 262144},
        {3, 100, 1, 25},
        {0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        ShardedResourcePool<Item> pool(c.count, c.bytes);
        EXPECT_EQ(pool.max_count_per_shard(), c.per_count) << c.count;
        EXPECT_EQ(pool.max_bytes_per_shard(), c.per_bytes) << c.bytes;
    }
}

TEST_F(PoolFixture, ItemLargerThanAShardIsReleasedAtOnce) {
    ShardedResourcePool<Item> pool(32, 1048576);  // the uniform pool's limits
    // The shard's limit is 1048576 / 4 = 262144 bytes. One byte more is refused without touching
    // the counters, while an item of exactly the limit is kept.
    pool.recycle(item(1, 262145));
    EXPECT_EQ(log->ids(), std::vector<int>{1});
    EXPECT_EQ(pool.shard_count(own_shard()), 0u);
    pool.recycle(item(2, 262144));
    EXPECT_EQ(log->ids(), std::vector<int>{1});
    EXPECT_EQ(pool.shard_count(own_shard()), 1u);
    EXPECT_EQ(pool.shard_total_bytes(own_shard()), 262144u);
}

// Each case files items (in order) into the calling thread's shard of a roomy pool, asks for
// one size and names the item it must get.
struct TakeCase {
    const char* name;
    std::vector<std::uint64_t> sizes;  // item i has id i
    std::uint64_t request;
    std::optional<int> expected;
};

class PoolTake : public PoolFixture, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(PoolTake, FindsTheDocumentedItem) {
    const TakeCase& c = GetParam();
    // The count limit is 100 per shard, far above the length of any list in the cases.
    ShardedResourcePool<Item> pool(400, 1ULL << 40);
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
        pool.recycle(item(static_cast<int>(i), c.sizes[i]));
    const std::uint64_t bytes_before = pool.shard_total_bytes(own_shard());
    auto taken = pool.take_at_least(c.request);
    ASSERT_EQ(taken.has_value(), c.expected.has_value());
    // Cases that expect nothing end here, since the checks below read the taken item.
    if (!taken) return;
    EXPECT_EQ(taken->id(), *c.expected);
    EXPECT_GE(taken->byte_size(), c.request);
    EXPECT_EQ(pool.shard_count(own_shard()), c.sizes.size() - 1);
    EXPECT_EQ(pool.shard_total_bytes(own_shard()), bytes_before - taken->byte_size());
    // The taken item is still alive in `taken`, so an empty log shows that it was moved out of the
    // pool and that no other item was dropped on the way.
    EXPECT_TRUE(log->ids().empty());
}

// Sizes 65 to 128 share class 7. With {120, 80} and a request of 100, the newest item, 80, is too
// small, so the search goes on to 120. With {300, 200, 210, 1000} class 7 is empty, and the next
// filled class is 8, holding 200 and 210, of which the newer, id 2, wins.
INSTANTIATE_TEST_SUITE_P(
    Buckets, PoolTake,
    ::testing::Values(
        TakeCase{"NewestFittingOfOwnClass", {120, 80}, 100, 0},
        TakeCase{"NewestWhenBothFit", {120, 110}, 100, 1},
        TakeCase{"NextClassWhenOwnClassTooSmall", {80, 200}, 100, 1},
        TakeCase{"NewestOfLowestHigherClass", {300, 200, 210, 1000}, 100, 2},
        TakeCase{"ZeroLooksInBucketZeroFirst", {100, 1, 0}, 0, 2},
        TakeCase{"OneTakesNewestOfLowestNonEmpty", {100, 5, 6, 40}, 1, 2},
        TakeCase{"NothingLargeEnough", {10, 20}, 21, std::nullopt},
        TakeCase{"AboveTwoToThe63FindsNothing", {1ULL << 63}, (1ULL << 63) + 1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case recycles items (in order) into one shard with the given per-shard limits and
// names the items released by eviction, in order.
struct EvictCase {
    const char* name;
    // Totals for the whole pool, as the constructor takes them. A shard gets a quarter: 8 allows 2
    // items and 1000 allows 250 bytes.
    std::uint64_t max_count, max_bytes;
    std::vector<std::uint64_t> sizes;
    std::vector<int> released;
};

class PoolEvict : public PoolFixture, public ::testing::WithParamInterface<EvictCase> {};

TEST_P(PoolEvict, ReleasesSmallestClassThenOldest) {
    const EvictCase& c = GetParam();
    ShardedResourcePool<Item> pool(c.max_count, c.max_bytes);
    std::uint64_t kept_bytes = 0;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        pool.recycle(item(static_cast<int>(i), c.sizes[i]));
        kept_bytes += c.sizes[i];
    }
    EXPECT_EQ(log->ids(), c.released);
    // Ids equal positions in `sizes`, so a released id gives the bytes to subtract from the
    // expected total.
    for (int id : c.released) kept_bytes -= c.sizes[static_cast<std::size_t>(id)];
    EXPECT_EQ(pool.shard_count(own_shard()), c.sizes.size() - c.released.size());
    EXPECT_EQ(pool.shard_total_bytes(own_shard()), kept_bytes);
}

// Eviction compares classes, not exact sizes: among {100, 300, 70}, both 100 and 70 are class 7,
// so the older 100 goes although 70 is smaller. For {10, 20, 240} the total of 270 exceeds 250;
// dropping 10 leaves 260, still too much, so 20 goes as well.
INSTANTIATE_TEST_SUITE_P(
    Eviction, PoolEvict,
    ::testing::Values(EvictCase{"CountLimitDropsLowestBucket", 8, 1 << 20, {100, 10, 50}, {1}},
                      EvictCase{
                          "CountLimitDropsOldestOfSameClass", 8, 1 << 20, {100, 120, 110}, {0}},
                      EvictCase{"NewItemsClassCountsToo", 8, 1 << 20, {100, 300, 70}, {0}},
                      EvictCase{"ByteLimitDropsOne", 400, 1000, {100, 100, 100}, {0}},
                      EvictCase{"ByteLimitDropsSeveral", 400, 1000, {10, 20, 240}, {0, 1}},
                      EvictCase{"UnderLimitsKeepsAll", 400, 1000, {10, 20, 30}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `body` on a fresh thread whose shard differs from the calling thread's.
template <class Body>
void on_other_shard(Body body) {
    const std::size_t mine = quellis_sync::current_shard_index();
    // A new thread may land on the caller's shard, in which case it leaves without running `body`
    // and another is tried. `body` therefore runs at most once.
    for (int attempt = 0; attempt < 64; ++attempt) {
        bool done = false;
        std::thread([&] {
            if (quellis_sync::current_shard_index() == mine) return;
            body(quellis_sync::current_shard_index());
            done = true;
        }).join();
        // `done` needs no atomic, because `join` orders the thread's write before this read.
        if (done) return;
    }
    // Ends only this helper; the calling test carries on after recording the failure.
    FAIL() << "no thread landed on another shard";
}

TEST_F(PoolFixture, TakeFallsBackToOtherShardsButSkipsThoseTooSmall) {
    ShardedResourcePool<Item> pool(400, 1 << 20);
    std::size_t other = 0;
    on_other_shard([&](std::size_t shard) {
        other = shard;
        pool.recycle(item(7, 100));
    });
    EXPECT_EQ(pool.shard_count(other), 1u);
    EXPECT_FALSE(pool.take_at_least(101).has_value());  // the other shard's total is below 101
    auto taken = pool.take_at_least(60);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->id(), 7);
    EXPECT_EQ(pool.shard_count(other), 0u);
    EXPECT_EQ(pool.shard_total_bytes(other), 0u);
}

TEST_F(PoolFixture, ClearReleasesEverythingAndResetsEveryShard) {
    ShardedResourcePool<Item> pool(400, 1 << 20);
    pool.recycle(item(0, 5));
    pool.recycle(item(1, 5000));
    on_other_shard([&](std::size_t) { pool.recycle(item(2, 64)); });
    pool.clear();
    // Sorted before comparing, so the test does not depend on the order in which `clear` visits
    // shards and buckets.
    auto released = log->ids();
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, (std::vector<int>{0, 1, 2}));
    for (std::size_t shard = 0; shard < quellis_sync::kPoolShards; ++shard) {
        EXPECT_EQ(pool.shard_count(shard), 0u);
        EXPECT_EQ(pool.shard_total_bytes(shard), 0u);
    }
    // A cleared pool must remain usable, not just empty.
    pool.recycle(item(3, 8));
    EXPECT_EQ(pool.take_at_least(8)->id(), 3);
}

TEST_F(PoolFixture, ConcurrentRecycleTakeAndClearLoseNothing) {
    // Threads recycle, take and occasionally clear at once; every item ends up released
    // exactly once (by eviction, clear, a taker, or the final clear), and the counters agree.
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    // Limits of 4 items and 16384 bytes per shard keep eviction frequent, while the largest item,
    // 3000 bytes, still fits.
    auto pool = std::make_unique<ShardedResourcePool<Item>>(16, 1 << 16);
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on changing it; a shared `t` would race
        // and produce duplicate ids.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int r = 0; r < kRounds; ++r) {
                // Gives each thread its own block of 2000 ids, so together they cover 0 to 15999
                // without gaps or repeats.
                const int id = t * kRounds + r;
                pool->recycle(item(id, 1 + static_cast<std::uint64_t>((id * 37) % 3000)));
                // `taken` lives only for this statement, so an item that was found is released at
                // once by the taker.
                if (r % 3 == 0)
                    auto taken = pool->take_at_least(static_cast<std::uint64_t>(r % 1500));
                if (t == 0 && r % 500 == 499) pool->clear();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::uint64_t count = 0;
    for (std::size_t shard = 0; shard < quellis_sync::kPoolShards; ++shard) {
        // Allows one item per thread beyond the limit, here 4 + 8 = 12.
        EXPECT_LE(pool->shard_count(shard), pool->max_count_per_shard() + kThreads);
        count += pool->shard_count(shard);
    }
    // Checked before the final clear, so items still counted in the shards and items already
    // logged must add up to all 16000.
    EXPECT_EQ(log->ids().size() + count, std::size_t{kThreads * kRounds});
    pool->clear();
    auto released = log->ids();
    std::sort(released.begin(), released.end());
    ASSERT_EQ(released.size(), std::size_t{kThreads * kRounds});
    // With the size already checked, a sorted list equal to 0, 1, 2 and so on rules out both a
    // lost id and a repeated one.
    for (int i = 0; i < kThreads * kRounds; ++i)
        ASSERT_EQ(released[static_cast<std::size_t>(i)], i);
}

}  // namespace
