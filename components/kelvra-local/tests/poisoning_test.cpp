// In an AddressSanitizer build the allocator keeps what it has not handed out poisoned, so a
// stray write into its memory is reported at the write. Other builds have no shadow memory to
// check against: there the cases are skipped.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>

#include "kelvra_core/poison.hpp"
#include "kelvra_local/alloc.hpp"

namespace {

struct StrayWrite {
    const char* name;
    std::size_t size;    // the request
    std::size_t offset;  // where the write lands, from the block's start
    bool freed_first;
};

void PrintTo(const StrayWrite& c, std::ostream* out) { *out << c.name; }

class Poisoning : public testing::TestWithParam<StrayWrite> {};

TEST_P(Poisoning, StrayWriteIsReported) {
    if (!kelvra_core::poisoning) GTEST_SKIP() << "needs an AddressSanitizer build";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const StrayWrite& c = GetParam();
    EXPECT_DEATH(
        {
            auto* block = static_cast<std::byte*>(kelvra_local::allocate(c.size, 16));
            if (c.freed_first) kelvra_local::deallocate(block, c.size, 16);
            *static_cast<volatile std::byte*>(block + c.offset) = std::byte{1};
        },
        "use-after-poison");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Poisoning,
    testing::Values(
        // 100 bytes are served from a 112-byte block: the rounding is not the caller's.
        StrayWrite{"PastASmallRequest", 100, 100, false},
        StrayWrite{"IntoTheNextBlockOfTheFreshPage", 64, 64, false},
        StrayWrite{"IntoAFreedSmallBlock", 64, 8, true},
        StrayWrite{"PastALargeRequest", 100'000, 100'000, false},
        StrayWrite{"IntoACachedLargeBlock", 100'000, 8, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
