/*
 * Checks the decimal grammar, trimming, UTF-8 validation and token splitting with literal texts,
 * including the exact limits of the 32-bit and 64-bit types.
 */
#include <gtest/gtest.h>

#include <optional>

#include "dorvan/text.hpp"

namespace {

TEST(ParseDecimal, AcceptsOnlyAnOptionalPlusAndDigits) {
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"0", 0},
        {"+4", 4},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-0", std::nullopt},
        {"++1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The quotes in the failure message make leading and trailing blanks visible.
        EXPECT_EQ(dorvan::parse_decimal<std::uint32_t>(text), expected) << '"' << text << '"';
    }
    // The largest 64-bit value passes and the next one does not, so the overflow test is exact at
    // the edge.
    EXPECT_EQ(dorvan::parse_decimal<std::uint64_t>("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(dorvan::parse_decimal<std::uint64_t>("18446744073709551616"), std::nullopt);
}

TEST(TrimUnicodeWhitespace, TrimsAsciiAndUnicodeBlanksAtBothEndsOnly) {
    EXPECT_EQ(dorvan::trim_unicode_whitespace(" \t12\n"), "12");
    // The blanks here take two and three bytes, so trimming must step by whole characters; the
    // inner space stays.
    EXPECT_EQ(dorvan::trim_unicode_whitespace("\u00A0\u300012 3\u2029"), "12 3");
    EXPECT_EQ(dorvan::trim_unicode_whitespace("\n"), "");
    EXPECT_EQ(dorvan::trim_unicode_whitespace("\u00E9"), "\u00E9");  // not white space
}

TEST(IsValidUtf8, RejectsMalformedSequences) {
    EXPECT_TRUE(dorvan::is_valid_utf8("plain \u00E9\u4E2D\U0001F600"));
    EXPECT_FALSE(dorvan::is_valid_utf8("\xFF"));
    EXPECT_FALSE(dorvan::is_valid_utf8("\xC0\x80"));      // overlong
    EXPECT_FALSE(dorvan::is_valid_utf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(dorvan::is_valid_utf8("\xE4\xB8"));      // truncated
}

TEST(NextToken, SplitsOnAnyWhiteSpaceRun) {
    // The separators are a tab with a space, then a no-break space, so runs may be mixed and need
    // not be ASCII.
    std::string_view rest = " 10\t 20\u00A030\n";
    EXPECT_EQ(dorvan::next_token(rest), "10");
    EXPECT_EQ(dorvan::next_token(rest), "20");
    EXPECT_EQ(dorvan::next_token(rest), "30");
    EXPECT_EQ(dorvan::next_token(rest), "");
}

}  // namespace
