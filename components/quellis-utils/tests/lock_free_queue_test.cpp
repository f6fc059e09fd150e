// The bounded ring: first in first out, a full ring hands the value back untouched, positions
// wrap around the slots lap after lap, and under many producers and consumers every value is
// taken exactly once and each producer's values reach each consumer in order. Every body runs
// in a child with a time limit, so a livelock fails instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quellis_utils/lock_free_queue.hpp"
#include "test_support/subprocess.hpp"

namespace {

using quellis_utils::LockFreeQueue;
using test_support::run_in_child;

TEST(LockFreeQueue, EmptyRingHasNothingToPopAndHandsValuesBackInOrder) {
    EXPECT_EQ(run_in_child([] {
                  LockFreeQueue<std::string, 4> ring;
                  EXPECT_FALSE(ring.try_pop().has_value());
                  for (const char* word : {"one", "two", "three"})
                      EXPECT_FALSE(ring.try_push(word).has_value());
                  EXPECT_EQ(ring.try_pop(), "one");
                  EXPECT_EQ(ring.try_pop(), "two");
                  EXPECT_EQ(ring.try_pop(), "three");
                  EXPECT_FALSE(ring.try_pop().has_value());
              }),
              "passed");
}

TEST(LockFreeQueue, FullRingHandsTheValueBackUntouched) {
    EXPECT_EQ(run_in_child([] {
                  LockFreeQueue<std::unique_ptr<int>, 2> ring;
                  EXPECT_FALSE(ring.try_push(std::make_unique<int>(1)).has_value());
                  EXPECT_FALSE(ring.try_push(std::make_unique<int>(2)).has_value());
                  auto refused = ring.try_push(std::make_unique<int>(3));
                  ASSERT_TRUE(refused.has_value());
                  ASSERT_TRUE(*refused);
                  EXPECT_EQ(**refused, 3);
                  // Taking one makes room for exactly one.
                  EXPECT_EQ(*ring.try_pop().value(), 1);
                  EXPECT_FALSE(ring.try_push(std::move(*refused)).has_value());
                  EXPECT_TRUE(ring.try_push(std::make_unique<int>(4)).has_value());
                  EXPECT_EQ(*ring.try_pop().value(), 2);
                  EXPECT_EQ(*ring.try_pop().value(), 3);
                  EXPECT_FALSE(ring.try_pop().has_value());
              }),
              "passed");
}

// Keeping `depth` values in flight while 1000 more pass through moves the positions many laps
// around the 4 slots, with the ring empty (depth 0), part full and full at the turn.
class WrapAround : public ::testing::TestWithParam<int> {};

TEST_P(WrapAround, OrderSurvivesManyLaps) {
    const int depth = GetParam();
    EXPECT_EQ(run_in_child([depth] {
                  LockFreeQueue<int, 4> ring;
                  int next_in = 0, next_out = 0;
                  for (; next_in < depth; ++next_in)
                      ASSERT_FALSE(ring.try_push(next_in).has_value());
                  for (int step = 0; step < 1000; ++step) {
                      ASSERT_FALSE(ring.try_push(next_in++).has_value()) << "step " << step;
                      ASSERT_EQ(ring.try_pop(), next_out++) << "step " << step;
                  }
                  while (auto value = ring.try_pop()) ASSERT_EQ(*value, next_out++);
                  EXPECT_EQ(next_out, next_in);
              }),
              "passed");
}

INSTANTIATE_TEST_SUITE_P(Depths, WrapAround, ::testing::Values(0, 1, 3));

// Producers push (producer, sequence) pairs through a ring of 8 slots, so that it is often full
// and often empty; consumers record what they take.
struct RingStress {
    static constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 20000;
    struct Item {
        int producer = -1, sequence = -1;
    };
    LockFreeQueue<Item, 8> ring;
    std::atomic<int> taken{0};
    std::vector<std::vector<Item>> seen = std::vector<std::vector<Item>>(kConsumers);

    void run() {
        std::vector<std::thread> threads;
        for (int p = 0; p < kProducers; ++p)
            threads.emplace_back([this, p] {
                for (int i = 0; i < kPerProducer; ++i) {
                    std::optional<Item> item = Item{p, i};
                    while ((item = ring.try_push(*item))) std::this_thread::yield();
                }
            });
        for (int c = 0; c < kConsumers; ++c)
            threads.emplace_back([this, c] {
                while (taken.load(std::memory_order_relaxed) < kProducers * kPerProducer) {
                    if (auto item = ring.try_pop()) {
                        seen[c].push_back(*item);
                        taken.fetch_add(1, std::memory_order_relaxed);
                    } else {
                        std::this_thread::yield();
                    }
                }
            });
        for (auto& thread : threads) thread.join();
    }
};

TEST(LockFreeQueue, ManyProducersAndConsumersTakeEachValueOnceInEachProducersOrder) {
    EXPECT_EQ(run_in_child([] {
                  RingStress stress;
                  stress.run();
                  using S = RingStress;
                  std::vector<int> times(S::kProducers * S::kPerProducer, 0);
                  for (const auto& taken : stress.seen) {
                      // A consumer claims ever later positions and a producer fills ever later
                      // ones, so one producer's values reach one consumer in order.
                      std::vector<int> last(S::kProducers, -1);
                      for (const auto& item : taken) {
                          ASSERT_GT(item.sequence, last[item.producer])
                              << "producer " << item.producer;
                          last[item.producer] = item.sequence;
                          ++times[item.producer * S::kPerProducer + item.sequence];
                      }
                  }
                  for (std::size_t i = 0; i < times.size(); ++i)
                      ASSERT_EQ(times[i], 1) << "value " << i;
                  EXPECT_FALSE(stress.ring.try_pop().has_value());
              }),
              "passed");
}

}  // namespace
