// The child runner reports each way a child can end, so that a hang or a failed check in the
// child fails the calling test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "test_support/subprocess.hpp"

namespace {

using test_support::run_in_child;

TEST(RunInChild, ReportsHowTheChildEnded) {
    EXPECT_EQ(run_in_child([] { EXPECT_EQ(1 + 1, 2); }), "passed");
    EXPECT_EQ(run_in_child([] { std::abort(); }), "ended by signal 6");
    const auto hang = [] {
        for (;;) pause();
    };
    EXPECT_EQ(run_in_child(hang, 1), "timed out after 1 s");
}

TEST(RunInChild, AFailedCheckInTheChildFailsTheRun) {
    EXPECT_EQ(run_in_child([] {
                  std::freopen("/dev/null", "w", stdout);  // the expected failure is not news
                  ADD_FAILURE() << "in the child";
              }),
              "failed");
    EXPECT_FALSE(::testing::Test::HasFailure()) << "the parent keeps its own record";
}

}  // namespace
