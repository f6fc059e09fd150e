/*
 * Checks TRY and TRY_MAP through small functions that succeed or fail on a flag, so a test sees
 * either the unwrapped value or the error the macro returned early. The helpers differ in value
 * and error types, which covers void results and error conversion. The later tests count
 * evaluations and check what is moved or copied.
 */
#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

#include "base/expected.hpp"

namespace {

using Text = std::expected<std::string, std::string>;
using Status = std::expected<void, std::string>;

Text text(bool ok) { return ok ? Text("value") : Text(std::unexpected("broken")); }
Status status(bool ok) { return ok ? Status() : Status(std::unexpected("refused")); }

std::expected<std::size_t, std::string> length_of(bool ok) {
    auto value = TRY(text(ok));
    return value.size();
}

std::expected<int, std::string> checked(bool ok) {
    // A void expected yields no value, so TRY stands as a statement; on failure it returns before
    // the 7.
    TRY(status(ok));
    return 7;
}

struct Coded {
    int code;
};
std::expected<int, Coded> coded(bool ok) {
    // With ok false the converter receives "broken", so the code is its length, 6.
    auto value = TRY_MAP(text(ok), [](std::string message) { return Coded{int(message.size())}; });
    return int(value.size());
}

TEST(Try, TakesTheValueOrReturnsTheError) {
    EXPECT_EQ(length_of(true), 5u);
    EXPECT_EQ(length_of(false).error(), "broken");
    EXPECT_EQ(checked(true), 7);
    EXPECT_EQ(checked(false).error(), "refused");
}

TEST(Try, ConvertsTheErrorOnlyOnFailure) {
    EXPECT_EQ(coded(true), 5);
    EXPECT_EQ(coded(false).error().code, 6);
}

TEST(Try, EvaluatesItsOperandOnce) {
    int calls = 0;
    auto once = [&]() -> std::expected<int, std::string> {
        auto value = TRY(([&] {
            ++calls;
            return std::expected<int, std::string>(3);
        })());
        return value;
    };
    EXPECT_EQ(once(), 3);
    EXPECT_EQ(calls, 1);
}

TEST(Try, MovesOutOfTemporariesAndCopiesLvalues) {
    auto unique = []() -> std::expected<int, std::string> {
        // A unique_ptr cannot be copied, so this compiles only because TRY moves the value out of
        // the temporary.
        auto owned =
            TRY((std::expected<std::unique_ptr<int>, std::string>(std::make_unique<int>(4))));
        return *owned;
    };
    EXPECT_EQ(unique(), 4);

    Text kept("value");
    Text failed(std::unexpected("kept error"));
    auto read = [](const Text& from) -> std::expected<std::size_t, std::string> {
        auto copy = TRY(from);
        return copy.size();
    };
    EXPECT_EQ(read(kept), 5u);
    EXPECT_EQ(*kept, "value");
    EXPECT_EQ(read(failed).error(), "kept error");
    EXPECT_EQ(failed.error(), "kept error");
}

}  // namespace
