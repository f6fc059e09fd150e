// Seeded random arrays, bit for bit against a reference written here from the generator's
// definition (xorshift64*: shifts 12, 25, 27, multiplier 0x2545F4914F6CDD1D, top 53 bits) for the
// uniform draws, and against the host ziggurat sampler for the normal draws; and the refusal of
// shapes no device buffer can hold.
#include <gtest/gtest.h>

#include <limits>

#include "base/text.hpp"
#include "omnar_ops/random.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/random/random.hpp"
#include "test_support/dense.hpp"

namespace tarvex_webgpu {
namespace {

using namespace testing;

// Builds the expected uniform draws on the host. One state runs through the whole array, and it
// advances before each output, so element i depends on every step before it and the first element
// is never the raw seed.
std::vector<float> reference_uniform(std::size_t n, std::uint64_t seed, float low, float high) {
    // Zero is a fixed point of the shifts and xors below. Without the substitute the state would
    // stay 0 and each draw would equal low.
    std::uint64_t state = seed == 0 ? 0x9E3779B97F4A7C15ULL : seed;
    const float range = high - low;
    std::vector<float> out(n);
    for (float& v : out) {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        // The shift leaves 53 bits, which a double holds exactly, so u lies in [0, 1) with no
        // rounding here.
        const double u = static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1p-53;
        // Narrowing to float32 can round a u just below 1 up to 1.0F, so high itself can come out.
        // The product is rounded to float32 before low is added; the bit comparison depends on
        // this order of roundings.
        const float scaled = static_cast<float>(u) * range;
        v = scaled + low;
    }
    return out;
}

std::vector<float> reference_normal(std::size_t n, std::uint64_t seed, float mean, float std) {
    std::uint64_t state = seed == 0 ? 0x9E3779B97F4A7C15ULL : seed;
    std::vector<float> out(n);
    for (float& v : out) {
        // The sample is narrowed to float32 before it is multiplied by std, so scaling and
        // shifting happen in single precision, as in the uniform reference.
        const float scaled =
            static_cast<float>(omnar_ops::random::ZigguratNormal::sample(state)) * std;
        v = scaled + mean;
    }
    return out;
}

// Draws on the shared test device and reads the result back. An error goes to base::fatal, so
// tests that expect a refusal call random::uniform_with_seed directly.
template <std::size_t D>
std::vector<float> uniform(const omnar::Shape<D>& shape, std::uint64_t seed, float low,
                           float high) {
    auto buffer = random::uniform_with_seed<D>(test_device(), shape, seed, low, high);
    if (!buffer) base::fatal("uniform_with_seed", text_of(buffer.error()));
    return download(*buffer);
}

template <std::size_t D>
std::vector<float> normal(const omnar::Shape<D>& shape, std::uint64_t seed, float mean, float std) {
    auto buffer = random::normal_with_seed<D>(test_device(), shape, seed, mean, std);
    if (!buffer) base::fatal("normal_with_seed", text_of(buffer.error()));
    return download(*buffer);
}

// One pair of parameters serves both distributions: {42, -3.5, 7.25} asks for uniform values
// between -3.5 and 7.25, then for normal values with mean -3.5 and std 7.25.
struct DrawCase {
    std::uint64_t seed;
    float a;  // low or mean
    float b;  // high or std
};

class SeededDraws : public ::testing::TestWithParam<DrawCase> {};

TEST_P(SeededDraws, MatchTheReferenceInRowMajorOrder) {
    const DrawCase& c = GetParam();
    // 37 * 29 is 1073 elements. The reference is a flat sequence, so equality also fixes the order
    // in which a rank 2 shape is filled.
    EXPECT_EQ(bits_of(uniform<2>({37, 29}, c.seed, c.a, c.b)),
              bits_of(reference_uniform(37 * 29, c.seed, c.a, c.b)));
    EXPECT_EQ(bits_of(normal<2>({37, 29}, c.seed, c.a, c.b)),
              bits_of(reference_normal(37 * 29, c.seed, c.a, c.b)));
    // Rank 1 of the same element count gives the same sequence.
    EXPECT_EQ(bits_of(uniform<1>({37 * 29}, c.seed, c.a, c.b)),
              bits_of(uniform<2>({37, 29}, c.seed, c.a, c.b)));
    EXPECT_EQ(bits_of(normal<1>({37 * 29}, c.seed, c.a, c.b)),
              bits_of(normal<2>({37, 29}, c.seed, c.a, c.b)));
}

// The third case has high below low, which makes the range about -99.999 and the uniform draws run
// downwards from 100. Seed 0 exercises the substituted start state.
INSTANTIATE_TEST_SUITE_P(Seeds, SeededDraws,
                         ::testing::Values(DrawCase{1, 0.0F, 1.0F}, DrawCase{42, -3.5F, 7.25F},
                                           DrawCase{0xFFFFFFFFFFFFFFFFULL, 100.0F, 0.001F},
                                           DrawCase{0, -1.0F, 1.0F}));

// Compares two device results with each other, so it holds the seed 0 rule without relying on the
// reference functions.
TEST(SeededDraws, SeedZeroStartsWhereTheDefaultSeedDoes) {
    EXPECT_EQ(bits_of(uniform<1>({500}, 0, -2.0F, 2.0F)),
              bits_of(uniform<1>({500}, 0x9E3779B97F4A7C15ULL, -2.0F, 2.0F)));
    EXPECT_EQ(bits_of(normal<1>({500}, 0, 1.0F, 3.0F)),
              bits_of(normal<1>({500}, 0x9E3779B97F4A7C15ULL, 1.0F, 3.0F)));
}

TEST(SeededDraws, BoundsAndScales) {
    // Equal bounds give a range of 0, so each draw is 0 + 2.5 exactly.
    EXPECT_EQ(uniform<1>({100}, 9, 2.5F, 2.5F), std::vector<float>(100, 2.5F));
    // Reversed bounds are accepted: the range is -10 and values fall from 5 towards -5. Both
    // checks are inclusive because rounding can reach the far bound.
    for (float v : uniform<2>({20, 30}, 9, 5.0F, -5.0F)) {
        EXPECT_GE(v, -5.0F);
        EXPECT_LE(v, 5.0F);
    }
    // With a std of 0 the scaled sample is a zero of either sign, and adding the mean gives
    // exactly -4.
    EXPECT_EQ(normal<2>({10, 10}, 9, -4.0F, 0.0F), std::vector<float>(100, -4.0F));
    // The same seed yields the same underlying samples, so with mean 0 a negated std must only
    // flip signs.
    const std::vector<float> up = normal<1>({300}, 11, 0.0F, 2.0F);
    const std::vector<float> down = normal<1>({300}, 11, 0.0F, -2.0F);
    for (std::size_t i = 0; i < up.size(); ++i) EXPECT_EQ(down[i], -up[i]) << "element " << i;
}

// A shape without elements is a success with an empty buffer, not an error, for both
// distributions.
TEST(SeededDraws, ZeroExtentGivesAnEmptyBuffer) {
    auto empty = random::uniform_with_seed<2>(test_device(), {0, 5}, 1, 0.0F, 1.0F);
    ASSERT_TRUE(empty) << text_of(empty.error());
    EXPECT_EQ(empty->len, 0U);
    EXPECT_EQ(empty->byte_size(), 0U);
    auto none = random::normal_with_seed<1>(test_device(), {0}, 1, 0.0F, 1.0F);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->len, 0U);
}

TEST(SeededDraws, ShapesNoBufferCanHoldAreRefusedBeforeDrawing) {
    const std::uint64_t limit = test_device().limits().maxBufferSize;
    // The smallest count of 4-byte floats that exceeds the limit. With a limit of 1024 bytes it
    // would be 257 elements, or 1028 bytes.
    const std::size_t too_many = static_cast<std::size_t>(limit / 4 + 1);
    struct Case {
        omnar::Shape<2> shape;
        std::string text;
    };
    // Each row gets past the checks met by the rows above it. 2^80 elements overflow the shape
    // product; an extent of 2^63 does not fit a signed 64-bit stride; 2^62 elements pass both, but
    // times 4 bytes is 2^64, which overflows the byte size; the last size is representable and
    // fails only against the device limit.
    const Case cases[] = {
        {{std::size_t{1} << 40, std::size_t{1} << 40},
         "kernel dispatch failed: layout rejected: Arithmetic overflow in layout calculations: "
         "layout shape product"},
        // No element, but an extent beyond the signed range strides live in.
        {{std::size_t{1} << 63, 0},
         "kernel dispatch failed: layout rejected: Arithmetic overflow in layout calculations: "
         "C-contiguous dimension "
         "conversion"},
        {{0, std::numeric_limits<std::size_t>::max()},
         "kernel dispatch failed: layout rejected: Arithmetic overflow in layout calculations: "
         "C-contiguous dimension "
         "conversion"},
        {{std::size_t{1} << 62, 1},
         "accelerator allocation failed: buffer length 4611686018427387904 overflows byte size for "
         "4-byte elements"},
        {{too_many, 1},
         base::cat("accelerator allocation failed: buffer of ", too_many * 4,
                   " bytes exceeds the device's maximum buffer size of ", limit, " bytes")},
    };
    for (const Case& c : cases) {
        // Both distributions must refuse with identical text. ASSERT_FALSE ends the test before
        // error() is read from a draw that succeeded.
        auto uniform_draw = random::uniform_with_seed<2>(test_device(), c.shape, 1, 0.0F, 1.0F);
        ASSERT_FALSE(uniform_draw);
        EXPECT_EQ(text_of(uniform_draw.error()), c.text);
        auto normal_draw = random::normal_with_seed<2>(test_device(), c.shape, 1, 0.0F, 1.0F);
        ASSERT_FALSE(normal_draw);
        EXPECT_EQ(text_of(normal_draw.error()), c.text);
    }
}

}  // namespace
}  // namespace tarvex_webgpu
