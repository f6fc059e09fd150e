// Seeded samplers: the generator's reference values, the ziggurat's tables and its
// distribution (against the normal CDF), and the element fills against a small reference
// model of the generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "host_matrix_support.hpp"
#include "omnar_ops/random.hpp"

namespace {

using namespace omnar_ops_test;
namespace rnd = omnar_ops::random;

// The reference model: xorshift64* written out independently.
struct ReferenceGenerator {
    // Must start nonzero: shifts and xors map zero to itself, so every draw would be 0.
    std::uint64_t x;
    double next_uniform() {
        // The three shifts advance the state; the multiplication below scrambles only the output
        // and is not stored back.
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        // Dropping 11 of 64 bits leaves 53, which a double holds exactly; dividing by 2^53 puts
        // the result in [0, 1).
        return double((x * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0;
    }
};

TEST(RandomUniform, ReferenceValues) {
    std::uint64_t state = rnd::seed_state(1);
    const double u = rnd::uniform(state);
    // From state 1 the right shifts by 12 and 27 contribute nothing and the left shift by 25 adds
    // 2^25, so the next state is 0x2000001.
    EXPECT_EQ(state, 0x2000001u);
    EXPECT_EQ(u, 0.28083505005035947);
    EXPECT_EQ(static_cast<float>(u), 0.28083506f);

    // Seed 0 must be mapped to a nonzero state, or this draw would be exactly 0.
    std::uint64_t zero = rnd::seed_state(0);
    EXPECT_EQ(rnd::uniform(zero), 0.052790873358508184);
}

TEST(RandomNormal, TablesAndFirstDraw) {
    // Integer entries are compared exactly, while the computed floating-point entries at index 127
    // may differ by a few ulp.
    const auto& z = rnd::ZIGGURAT_NORMAL.force();
    EXPECT_EQ(z.kn[0], 1991057938u);
    EXPECT_EQ(z.kn[1], 0u);
    EXPECT_EQ(z.kn[2], 1611602771u);
    EXPECT_DOUBLE_EQ(z.wn[127], 1.6030947938091123e-9);
    EXPECT_DOUBLE_EQ(z.fn[127], 0.002669629083880923);
    EXPECT_EQ(z.fn[0], 1.0);

    std::uint64_t state = rnd::seed_state(1);
    EXPECT_NEAR(rnd::ZigguratNormal::sample(state), -0.969414270075, 1e-12);
    // This is the state one uniform draw from seed 1 leaves, so the sample used a single generator
    // step.
    EXPECT_EQ(state, 0x2000001u) << "one step: the fast path of its layer";

    // Deterministic: the same state gives the same draw and the same next state.
    std::uint64_t a = 12345, b = 12345;
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(rnd::ZigguratNormal::sample(a), rnd::ZigguratNormal::sample(b));
    // Equal final states show that both sequences also consumed the same number of steps, not just
    // that they gave equal values.
    EXPECT_EQ(a, b);
}

TEST(RandomNormal, ConcurrentFirstUseBuildsOneTable) {
    // Sized before the threads start, so each thread writes its own slot without a lock and no
    // slot moves.
    std::vector<const rnd::ZigguratNormal*> seen(4);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while the threads run.
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] { seen[t] = &rnd::ZIGGURAT_NORMAL.force(); });
    // Joining first makes every slot's write visible to the comparison below, which checks
    // addresses rather than table contents.
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, seen[0]);
}

TEST(RandomNormal, DistributionMatchesNormalCdf) {
    // One million draws: the fraction below each threshold must lie within 5 binomial standard
    // deviations of Φ(t); the outer thresholds lie beyond the base layer's edge (3.44), so the
    // tail sampler is covered too.
    const std::size_t draws = 1'000'000;
    const double thresholds[] = {-3.6, -3.0, -2.0, -1.0, -0.3, 0.0, 0.5, 1.5, 2.5, 3.6};
    std::vector<std::size_t> below(std::size(thresholds), 0);
    // The fixed seed makes the statistical bounds repeatable: a run cannot fail by chance on one
    // day and pass on another.
    std::uint64_t state = rnd::seed_state(2024);
    double sum = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < draws; ++i) {
        const double x = rnd::ZigguratNormal::sample(state);
        sum += x;
        squares += x * x;
        // The comparison adds 0 or 1, so one pass over the draws serves all the thresholds.
        for (std::size_t t = 0; t < std::size(thresholds); ++t) below[t] += x < thresholds[t];
    }
    for (std::size_t t = 0; t < std::size(thresholds); ++t) {
        // Φ(t) written through erfc, which keeps its precision in the low tail, where 1 − erf
        // would cancel.
        const double p = 0.5 * std::erfc(-thresholds[t] / std::sqrt(2.0));
        // At t = 0, p = 0.5 and sigma = √(0.25 / 10^6) = 0.0005, so the allowed error is about
        // 0.0025; it shrinks towards the tails.
        const double sigma = std::sqrt(p * (1 - p) / draws);
        EXPECT_NEAR(double(below[t]) / draws, p, 5 * sigma + 1e-6) << thresholds[t];
    }
    // The mean of a million standard normal draws has a standard error of 0.001, so this allows
    // five of them; the mean square's is about 0.0014.
    EXPECT_NEAR(sum / draws, 0.0, 0.005);
    EXPECT_NEAR(squares / draws, 1.0, 0.01);
}

// The two arrays differ in rank but hold 15 elements each, so equal storage also shows that the
// shape does not affect the draw order.
TEST(RandomFill, UniformMatchesReferenceModelAndSeedZeroIsDefault) {
    auto a = omnar::Array<2>::from_elem({3, 5}, 0.0f);
    auto b = omnar::Array<1>::from_elem({15}, 0.0f);
    ASSERT_TRUE(rnd::fill_uniform(a, 0, -2.0f, 3.0f));
    ASSERT_TRUE(rnd::fill_uniform(b, rnd::DEFAULT_SEED, -2.0f, 3.0f));
    ReferenceGenerator ref{rnd::DEFAULT_SEED};
    for (std::size_t i = 0; i < 15; ++i) {
        // The draw is narrowed to float before scaling by the span 3 − (−2) = 5; exact equality
        // depends on this order of rounding.
        const float expected = static_cast<float>(ref.next_uniform()) * 5.0f + -2.0f;
        EXPECT_EQ(a.storage()[i], expected) << i;
        EXPECT_EQ(b.storage()[i], expected) << i;
    }
}

// Finite bounds whose span overflows float32: every value is finite, between the bounds, and
// within a few ulp of the bounds' magnitude from low + u (high - low) taken in double.
class OverflowingSpan : public ::testing::TestWithParam<std::pair<float, float>> {};

TEST_P(OverflowingSpan, ValuesAreFiniteAndFollowTheDraws) {
    const auto [low, high] = GetParam();
    // Guards the parameters: a pair whose span fits in float would not exercise the overflow case.
    ASSERT_TRUE(std::isinf(high - low));
    auto a = omnar::Array<1>::from_elem({2000}, 0.0f);
    ASSERT_TRUE(rnd::fill_uniform(a, 11, low, high));
    ReferenceGenerator ref{11};
    // Four ulp of the larger bound. For 3e38 ilogb is 127, so one ulp is 2^104 and the slack is
    // 2^106, about 8.1e31.
    const double slack =
        4.0 * std::ldexp(1.0, std::ilogb(std::max(std::fabs(low), std::fabs(high))) - 23);
    for (float x : a.storage()) {
        // Narrowed to float like the fill's own draw, then widened so that the expected value
        // below can be computed without overflow.
        const double u = static_cast<double>(static_cast<float>(ref.next_uniform()));
        ASSERT_TRUE(std::isfinite(x));
        // The bounds are ordered here because some parameter pairs have low above high.
        ASSERT_GE(x, std::min(low, high));
        ASSERT_LE(x, std::max(low, high));
        ASSERT_NEAR(x, double(low) + u * (double(high) - double(low)), slack);
    }
}

// Covers symmetric and reversed bounds, the largest finite floats, and a span that passes the
// float maximum by only 1e32, still several ulp and enough to round to infinity.
INSTANTIATE_TEST_SUITE_P(Bounds, OverflowingSpan,
                         ::testing::Values(std::pair{-3e38f, 3e38f},
                                           std::pair{3.4028235e38f, -3.4028235e38f},
                                           std::pair{-3.4028235e38f, 1e32f},
                                           std::pair{2e38f, -2e38f}));

TEST(RandomFill, DegenerateBoundsAndSpread) {
    // The initial 9 lies outside the bounds of the first fill, so an element left unwritten would
    // be noticed.
    auto a = omnar::Array<2>::from_elem({4, 4}, 9.0f);
    ASSERT_TRUE(rnd::fill_uniform(a, 7, 1.25f, 1.25f));
    for (float x : a.storage()) EXPECT_EQ(x, 1.25f);

    ASSERT_TRUE(rnd::fill_uniform(a, 7, 2.0f, -1.0f));  // low > high: values between them
    for (float x : a.storage()) {
        EXPECT_LE(x, 2.0f);
        EXPECT_GE(x, -1.0f);
    }

    // A zero deviation cancels every draw and leaves exactly the mean.
    ASSERT_TRUE(rnd::fill_normal(a, 7, -3.5f, 0.0f));
    for (float x : a.storage()) EXPECT_EQ(x, -3.5f);

    ASSERT_TRUE(rnd::fill_normal(a, 7, 1.0f, 2.0f));
    // Seed 7 is used directly as the state, since only seed 0 needs replacing; the draws then
    // follow storage order.
    std::uint64_t state = 7;
    for (float x : a.storage())
        EXPECT_EQ(x, static_cast<float>(rnd::ZigguratNormal::sample(state)) * 2.0f + 1.0f);

    // With no elements there is nothing to write, and the fill must still report success.
    auto empty = omnar::Array<2>::from_elem({0, 3}, 0.0f);
    EXPECT_TRUE(rnd::fill_normal(empty, 7, 0.0f, 1.0f));
}

TEST(RandomFill, StridedLayoutsGetRowMajorOrderAndAliasingIsRefused) {
    // A column-major [3, 4] array: logical element (i, j) lives at j·3 + i.
    auto strided = omnar::Array<2>::create({{3, 4}, {1, 3}, 0}, std::vector<float>(12, 0.0f));
    ASSERT_TRUE(strided);
    ASSERT_TRUE(rnd::fill_uniform(*strided, 99, 0.0f, 1.0f));
    ReferenceGenerator ref{99};
    // Draws are consumed in logical row-major order, whatever the strides: the second one belongs
    // to (0, 1), which is storage element 3, not 1.
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 4; ++j)
            EXPECT_EQ(strided->storage()[j * 3 + i], static_cast<float>(ref.next_uniform()))
                << i << "," << j;

    // A row stride of 0 makes all three rows share the same four floats, so twelve separate draws
    // could not be kept. Creating such an array succeeds; it is the fills that must refuse it.
    auto aliased = omnar::Array<2>::create({{3, 4}, {0, 1}, 0}, std::vector<float>(4, 0.0f));
    ASSERT_TRUE(aliased);
    EXPECT_EQ(error_text(rnd::fill_uniform(*aliased, 1, 0.0f, 1.0f)),
              "Storage error: random output layout must not contain zero-stride aliasing");
    EXPECT_EQ(error_text(rnd::fill_normal(*aliased, 1, 0.0f, 1.0f)),
              "Storage error: random output layout must not contain zero-stride aliasing");
}

}  // namespace
