// The draw count of a randomised family and its margin lines: the usual count unless
// OMNAR_TEST_DRAWS asks for another, a draw beyond its bound (or a NaN) failing its test, and one
// line per check, bound over the worst draw, when margins are measured. The count is read once
// per process, so each case runs in a child of its own environment.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "test_support/draws.hpp"
#include "test_support/subprocess.hpp"

namespace {

using test_support::draws;
using test_support::Margins;
using test_support::measuring_margins;
using test_support::run_in_child;

TEST(Draws, TheUsualCountUnlessOneIsRequested) {
    EXPECT_EQ(run_in_child([] {
                  unsetenv("OMNAR_TEST_DRAWS");
                  EXPECT_EQ(draws(3), 3u);
                  EXPECT_FALSE(measuring_margins());
              }),
              "passed");
    EXPECT_EQ(run_in_child([] {
                  setenv("OMNAR_TEST_DRAWS", "1000", 1);
                  EXPECT_EQ(draws(3), 1000u);
                  EXPECT_TRUE(measuring_margins());
              }),
              "passed");
    for (const char* bad : {"0", "-5", "many", "12x"})
        EXPECT_EQ(run_in_child([bad] {
                      std::freopen("/dev/null", "w", stderr);  // the refusal is expected
                      setenv("OMNAR_TEST_DRAWS", bad, 1);
                      (void)draws(3);
                  }),
                  "failed")
            << bad;
}

TEST(Margins, AMeasuredRunPrintsTheBoundOverTheWorstDrawOfEachCheck) {
    EXPECT_EQ(run_in_child([] {
                  setenv("OMNAR_TEST_DRAWS", "2", 1);
                  ::testing::internal::CaptureStdout();
                  {
                      Margins margins("Family", "40x20");
                      margins.record("recon struction", 1.0, 8.0);
                      margins.record("recon struction", 2.0, 8.0);
                      margins.record("exact", 0.0, 1.0);
                      margins.record_fraction("values", 0.5);
                  }
                  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                            "margin Family 40x20 recon_struction 4\n"
                            "margin Family 40x20 exact inf\n"
                            "margin Family 40x20 values 2\n");
              }),
              "passed");
    EXPECT_EQ(run_in_child([] {
                  unsetenv("OMNAR_TEST_DRAWS");
                  ::testing::internal::CaptureStdout();
                  { Margins("Family", "3").record("check", 1.0, 2.0); }
                  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
              }),
              "passed");
}

// A failing draw fails its test as it comes, and its check's margin line shows it: a NaN stays
// the worst whatever follows it.
TEST(Margins, ADrawBeyondItsBoundOrANaNFailsAndStaysTheWorst) {
    EXPECT_EQ(run_in_child([] {
                  setenv("OMNAR_TEST_DRAWS", "2", 1);
                  ::testing::internal::CaptureStdout();
                  {
                      Margins margins("Family", "7");
                      EXPECT_NONFATAL_FAILURE(
                          margins.record("orthogonality", 3.0, 2.0, "seed 5"),
                          "Family 7: orthogonality, in units of its bound, draw seed 5");
                      margins.record("orthogonality", 1.0, 2.0);
                      EXPECT_NONFATAL_FAILURE(margins.record("values", NAN, 1.0),
                                              "Family 7: values");
                      margins.record("values", 0.5, 1.0);
                  }
                  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                            "margin Family 7 orthogonality 0.667\n"
                            "margin Family 7 values nan\n");
              }),
              "passed");
}

}  // namespace
