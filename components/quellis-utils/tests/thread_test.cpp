// Park and unpark: a token left before the park is kept for it, an unpark from another thread
// wakes a parked thread, and two threads that wake each other in turn never lose a wake-up; and
// the named thread's handle. Every body runs in a child with a time limit, so a lost wake-up
// fails its test instead of hanging.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "quellis_utils/thread.hpp"
#include "test_support/subprocess.hpp"

namespace {

using quellis_utils::Parker;
using test_support::run_in_child;

TEST(Parker, ATokenLeftBeforeTheParkIsKeptForIt) {
    EXPECT_EQ(run_in_child([] {
                  Parker parker;
                  parker.unpark();
                  parker.park();  // returns at once: the token is consumed
                  parker.unpark();
                  parker.unpark();  // a second unpark before the park still leaves the token
                  parker.park();
              }),
              "passed");
}

// The waker publishes `ready` before unparking; the parked thread re-checks after every return,
// since a park may also return spuriously.
TEST(Parker, UnparkFromAnotherThreadWakesTheParkedOne) {
    EXPECT_EQ(run_in_child([] {
                  Parker parker;
                  std::atomic<bool> parking{false}, ready{false};
                  std::thread sleeper([&] {
                      parking.store(true);
                      while (!ready.load()) parker.park();
                  });
                  while (!parking.load()) std::this_thread::yield();
                  ready.store(true);
                  parker.unpark();
                  sleeper.join();
              }),
              "passed");
}

// Each of two threads waits for its turn and then hands the turn over: the unpark lands before,
// during or after the other's park, and a lost one leaves both asleep.
TEST(Parker, TwoThreadsWakingEachOtherInTurnLoseNoWakeUp) {
    EXPECT_EQ(run_in_child([] {
                  constexpr int kRounds = 20000;
                  Parker parkers[2];
                  std::atomic<int> turn{0};  // thread turn % 2 moves next
                  const auto play = [&](int me) {
                      for (int round = me; round < kRounds; round += 2) {
                          while (turn.load() != round) parkers[me].park();
                          turn.store(round + 1);
                          parkers[1 - me].unpark();
                      }
                  };
                  std::thread first(play, 0), second(play, 1);
                  first.join();
                  second.join();
                  EXPECT_EQ(turn.load(), kRounds);
              }),
              "passed");
}

TEST(Thread, NamedThreadsHandleWakesItsParkAndKeepsItsFullName) {
    EXPECT_EQ(run_in_child([] {
                  const std::string name = "quellis-worker-with-a-long-name";
                  std::promise<quellis_utils::Thread> handle;
                  std::atomic<bool> ready{false};
                  std::string os_name, seen_name;
                  std::optional<std::thread> thread = quellis_utils::spawn_named(name, [&] {
                      const quellis_utils::Thread self = quellis_utils::current_thread();
                      seen_name = self.name();
                      char buffer[16] = {};
                      pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                      os_name = buffer;
                      handle.set_value(self);
                      while (!ready.load()) quellis_utils::park_current_thread();
                  });
                  ASSERT_TRUE(thread.has_value());
                  const quellis_utils::Thread other = handle.get_future().get();
                  EXPECT_FALSE(other == quellis_utils::current_thread());
                  EXPECT_NE(other.id(), quellis_utils::current_thread_id());
                  ready.store(true);
                  other.unpark();
                  thread->join();
                  EXPECT_EQ(seen_name, name);
                  EXPECT_EQ(os_name, quellis_utils::os_thread_name(name));
                  EXPECT_EQ(os_name, name.substr(0, 15));
              }),
              "passed");
}

}  // namespace
