// The lane operations' contract, on each implementation the processor supports.
#include <vector>

#include "test_support.hpp"

namespace {

using test_support::EachVariant;

class Lanes : public EachVariant {};

TEST_P(Lanes, SumReduceUsesTheImplementationsOrder) {
    // 1e8 + 1 rounds to 1e8 in float32: the portable left-to-right order loses both ones, the
    // pairwise orders of the vector sets cancel the large values first.
    std::vector<float> v(lanes(), 0.0f);
    v[0] = 1.0e8f;
    v[1] = 1.0f;
    v[2] = -1.0e8f;
    v[3] = 1.0f;
    EXPECT_EQ(variant().sum_reduce(v.data()), lanes() == 4 ? 1.0f : 2.0f);
}

TEST_P(Lanes, LeadingMaskSelectsExactlyTheFirstLanes) {
    const std::size_t L = lanes();
    const std::vector<float> source = test_support::random_floats(L, 7);
    for (std::size_t count = 0; count <= L; ++count) {
        std::vector<float> loaded(L);
        variant().masked_load(source.data(), count, -3.0f, loaded.data());
        std::vector<float> stored(L, -5.0f);
        variant().masked_store(stored.data(), count, source.data());
        for (std::size_t lane = 0; lane < L; ++lane) {
            EXPECT_EQ(loaded[lane], lane < count ? source[lane] : -3.0f) << count << "/" << lane;
            EXPECT_EQ(stored[lane], lane < count ? source[lane] : -5.0f) << count << "/" << lane;
        }
    }
}

TEST_P(Lanes, MaskedMovesTouchOnlySelectedElements) {
    // The operand's last three elements end right before an inaccessible page.
    test_support::GuardedFloats operand(std::vector<float>{1.0f, 2.0f, 3.0f});
    std::vector<float> loaded(lanes());
    variant().masked_load(operand.span().data(), 3, 0.0f, loaded.data());
    EXPECT_EQ(loaded[0], 1.0f);
    EXPECT_EQ(loaded[2], 3.0f);
    EXPECT_EQ(loaded[3], 0.0f);
    const std::vector<float> values(lanes(), 9.0f);
    variant().masked_store(operand.span().data(), 3, values.data());
    EXPECT_EQ(operand.span()[2], 9.0f);
    variant().masked_load(test_support::poisoned(lanes()).data(), 0, 4.0f, loaded.data());
    EXPECT_EQ(loaded, std::vector<float>(lanes(), 4.0f));
    variant().masked_store(test_support::poisoned(lanes()).data(), 0, values.data());
}

INSTANTIATE_FOR_EACH_VARIANT(Lanes);

}  // namespace
