/*
 * Pins the exact text that errors render to and the range checks that produce some of them. One
 * test builds a TarvexError through its factories and compares to_string with literals. The others
 * drive the planning conversions across the edges of their ranges, or wrap a layout error, and
 * read the failure through the same to_string, so a change to the dispatch prefix breaks every
 * test here.
 */
#include <gtest/gtest.h>

#include "tarvex_core/error.hpp"
#include "tarvex_core/planning.hpp"

namespace {

using tarvex_core::TarvexError;
using tarvex_core::to_string;
namespace planning = tarvex_core::planning;

TEST(TarvexErrorText, EachVariantHasItsTemplate) {
    // The two lengths differ so that swapped arguments would show: the host length comes first.
    const std::pair<TarvexError, const char*> cases[] = {
        {TarvexError::no_adapter("x"), "no compatible accelerator adapter available: x"},
        {TarvexError::device_creation("x"), "accelerator device creation failed: x"},
        {TarvexError::allocation("x"), "accelerator allocation failed: x"},
        {TarvexError::length_mismatch(3, 4), "host length 3 does not match device buffer length 4"},
        {TarvexError::dispatch("x"), "kernel dispatch failed: x"},
        {TarvexError::invalid_configuration("x"), "invalid configuration: x"},
        {TarvexError::transfer("x"), "device transfer failed: x"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(to_string(error), text);
}

TEST(Planning, ToI32AcceptsExactlyTheI32Range) {
    // Both ends must convert, and one step beyond either end must fail instead of wrapping: a
    // plain cast would turn 2147483648 into -2147483648.
    EXPECT_EQ(*planning::to_i32(-2147483648LL, "v"), INT32_MIN);
    EXPECT_EQ(*planning::to_i32(2147483647LL, "v"), INT32_MAX);
    EXPECT_EQ(to_string(planning::to_i32(-2147483649LL, "input row stride").error()),
              "kernel dispatch failed: input row stride -2147483649 exceeds i32 range");
    EXPECT_EQ(to_string(planning::to_i32(2147483648LL, "input row stride").error()),
              "kernel dispatch failed: input row stride 2147483648 exceeds i32 range");
}

TEST(Planning, ToU32AcceptsExactlyTheU32Range) {
    EXPECT_EQ(*planning::to_u32(4294967295ULL, "v"), UINT32_MAX);
    // 4294967296 is 2^32, which plain narrowing would turn into 0, a plausible length.
    EXPECT_EQ(to_string(planning::to_u32(4294967296ULL, "output length").error()),
              "kernel dispatch failed: output length 4294967296 exceeds u32 range");
}

TEST(Planning, MapLayoutErrWrapsTheDisplayText) {
    const auto error =
        planning::map_layout_err(omnar::OmnarError(omnar::Overflow{"layout shape product"}));
    EXPECT_EQ(error.kind(), TarvexError::Kind::Dispatch);
    EXPECT_EQ(to_string(error), "kernel dispatch failed: layout rejected: Arithmetic overflow in "
                                "layout calculations: layout shape product");
}

}  // namespace
