/*
 * Checks the text that cat builds and when the fatal functions throw.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/fatal.hpp"
#include "base/text.hpp"

namespace {

TEST(Cat, JoinsPlainTextForms) {
    // The largest 64-bit unsigned value would print as -1 if it passed through a signed type, and
    // ' ' as 32 if taken as an integer.
    EXPECT_EQ(base::cat("rows ", std::uint64_t{18446744073709551615u}, ' ', -3, std::string(" x")),
              "rows 18446744073709551615 -3 x");
    EXPECT_EQ(base::cat(), "");
}

TEST(Fatal, StopsWithTheFixedMessage) {
    try {
        base::fatal("broken invariant", "detail");
        FAIL();
    } catch (const base::FatalAssertion& stop) {
        EXPECT_STREQ(stop.what(), "broken invariant: detail");
    }
    EXPECT_NO_THROW(base::fatal_unless(true, "unused"));
    EXPECT_THROW(base::fatal_unless(false, "stop"), base::FatalAssertion);
}

}  // namespace
