// Element-wise kernels against host references. Addition, subtraction, multiplication,
// negation and absolute value are exact in WGSL; division and the functions carry WGSL's error
// bounds, which the tolerances below follow (the Python tests hold the functions to NumPy's
// accuracy over the whole float32 range).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "application/elementwise/kernels.hpp"
#include "shared_device.hpp"

namespace tarvex_webgpu {
namespace {

namespace ops = tarvex_core::ops;
using namespace testing;

// |gpu - ref| <= abs + rel * |ref|, with ref computed in double.
struct Tolerance {
    // Fixed part of the bound. It carries the comparison where the reference comes close to 0 and
    // the relative part shrinks to nothing, as the logarithm does around x = 1.
    double abs = 0.0;
    // Part of the bound that grows with the reference. At a reference of exactly 0 it allows
    // nothing, so with abs also 0 the result must then equal 0.
    double rel = 0.0;
};
// Both parts zero selects the equality branch of expect_close, which rounds the reference to float
// first, instead of a distance of 0 measured in double.
constexpr Tolerance kExact{};
constexpr double kUlp = 1.0 / (1 << 23);

// Compares element by element and stops at the first mismatch. A failed ASSERT leaves only this
// function, not the test that called it, so the caller goes on with its next launch and may report
// further failures.
void expect_close(const std::vector<float>& got, const std::vector<double>& expected,
                  Tolerance tol) {
    // Has to come before the loop, which indexes `expected` by the length of `got`.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double ref = expected[i];
        // The reference is rounded to float because the kernel can only return floats. The
        // equality is that of floats, not of bits: -0 equals 0 here, and a NaN on either side
        // fails.
        if (tol.abs == 0.0 && tol.rel == 0.0) {
            ASSERT_EQ(got[i], static_cast<float>(ref)) << "element " << i;
        } else {
            // The difference is taken in double, so the comparison adds no float rounding of its
            // own. A NaN result fails, since it is within no distance of the reference.
            ASSERT_NEAR(got[i], ref, tol.abs + tol.rel * std::fabs(ref)) << "element " << i;
        }
    }
}

// Evenly spaced values from lo to hi, both ends included: 1003 values over -50 to 50 lie 100 /
// 1002 apart, and the middle one, i = 501, is 0. With lo above hi the values descend, which the
// binary test uses. n must not be 1, as the only element would be 0 / 0, a NaN; n = 0 gives an
// empty vector.
std::vector<float> spread(std::size_t n, float lo, float hi) {
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(n - 1);
    return values;
}

// One operation with its host reference. The cases are aggregates filled by position, so a change
// to the order of the fields has to be made in the list of cases too.
struct UnaryCase {
    // Also the suffix of the generated test's name, so it must be unique within the suite and hold
    // only what GoogleTest accepts there: letters, digits and underscores.
    const char* name;
    std::function<Result<WebGpuBuffer<float>>(const WebGpuBuffer<float>&)> run;
    std::function<double(double)> reference;
    // Ends of the input range, passed to spread. They keep each function where its tolerance
    // holds, such as 0.5 to 700 for the reciprocal, away from the division by 0.
    float lo, hi;
    Tolerance tolerance;
};

// Wraps the kernel of one operation as a value for UnaryCase::run. test_device() is called inside
// the lambda, so building the list of cases asks for no device; that happens when a test runs.
template <class Op>
auto unary() {
    return [](const WebGpuBuffer<float>& input) {
        return elementwise::unary_elementwise<Op>(test_device(), input);
    };
}

class Unary : public ::testing::TestWithParam<UnaryCase> {};

// 1000 elements take the vec4 kernel; 1003 the scalar one, its last invocation with 3 left over.
TEST_P(Unary, MatchesReference) {
    const UnaryCase& c = GetParam();
    for (const std::size_t n : {1000, 1003}) {
        // Adds the count to every failure message below, which otherwise names only the element
        // and would not tell which of the two kernel shapes went wrong.
        SCOPED_TRACE(n);
        const std::vector<float> input = spread(n, c.lo, c.hi);
        auto output = c.run(upload(input));
        ASSERT_TRUE(output) << text_of(output.error());
        ASSERT_EQ(output->len, input.size());
        std::vector<double> expected(input.size());
        // Widening a float to double is exact, so the reference is taken at the very number the
        // kernel was given and no input rounding enters the tolerance.
        for (std::size_t i = 0; i < input.size(); ++i) expected[i] = c.reference(input[i]);
        expect_close(download(*output), expected, c.tolerance);
    }
}

// The bounds leave a little room over WGSL's: for exp at |x| = 20, 3 + 2 * 20 gives 43 ULP, and 50
// are allowed. ln needs an absolute part because its result passes through 0 within the range.
// sqrt starts at 0, where its purely relative bound is 0, so that element must come out as exactly
// 0.
INSTANTIATE_TEST_SUITE_P(Ops, Unary,
                         ::testing::Values(UnaryCase{"abs", unary<ops::AbsOp>(),
                                                     [](double x) { return std::fabs(x); }, -50, 50,
                                                     kExact},
                                           UnaryCase{"neg", unary<ops::NegOp>(),
                                                     [](double x) { return -x; }, -50, 50, kExact},
                                           // exp and log: 3 + 2|x| ULP in WGSL.
                                           UnaryCase{"exp",
                                                     unary<ops::ExpOp>(),
                                                     [](double x) { return std::exp(x); },
                                                     -20,
                                                     20,
                                                     {0, 50 * kUlp}},
                                           UnaryCase{"ln",
                                                     unary<ops::LnOp>(),
                                                     [](double x) { return std::log(x); },
                                                     0.01F,
                                                     1000,
                                                     {1e-6, 8 * kUlp}},
                                           // sin and cos: absolute error 2^-11 on [-pi, pi].
                                           UnaryCase{"sin",
                                                     unary<ops::SinOp>(),
                                                     [](double x) { return std::sin(x); },
                                                     -3.14F,
                                                     3.14F,
                                                     {1.0 / 2048, 0}},
                                           UnaryCase{"cos",
                                                     unary<ops::CosOp>(),
                                                     [](double x) { return std::cos(x); },
                                                     -3.14F,
                                                     3.14F,
                                                     {1.0 / 2048, 0}},
                                           UnaryCase{"sqrt",
                                                     unary<ops::SqrtOp>(),
                                                     [](double x) { return std::sqrt(x); },
                                                     0,
                                                     1e6F,
                                                     {0, 3 * kUlp}},
                                           UnaryCase{"recip",
                                                     unary<ops::RecipOp>(),
                                                     [](double x) { return 1.0 / x; },
                                                     0.5F,
                                                     700,
                                                     {0, 3 * kUlp}}),
                         [](const auto& info) { return std::string(info.param.name); });

// One operation in its two forms, array with array and array with number. Both are held to the
// same reference and tolerance, so the range must suit both.
struct BinaryCase {
    const char* name;
    std::function<Result<WebGpuBuffer<float>>(const WebGpuBuffer<float>&,
                                              const WebGpuBuffer<float>&)>
        array_array;
    std::function<Result<WebGpuBuffer<float>>(const WebGpuBuffer<float>&, float)> array_scalar;
    std::function<double(double, double)> reference;
    // Range of the left operand; the right one is derived from it in the test. For pow it must
    // stay positive, since a negative base with the fractional exponents used there gives NaN.
    float lo, hi;
    Tolerance tolerance;
};

// Builds both launches from the same Op, so the two forms of a case cannot end up naming different
// operations.
template <class Op>
BinaryCase binary(const char* name, std::function<double(double, double)> reference, float lo,
                  float hi, Tolerance tolerance) {
    return {name,
            [](const WebGpuBuffer<float>& a, const WebGpuBuffer<float>& b) {
                return elementwise::binary_elementwise<Op>(test_device(), a, b);
            },
            [](const WebGpuBuffer<float>& a, float s) {
                return elementwise::scalar_elementwise<Op>(test_device(), a, s);
            },
            std::move(reference),
            lo,
            hi,
            tolerance};
}

class Binary : public ::testing::TestWithParam<BinaryCase> {};

// 777 elements take the scalar kernels, the last invocation with 1 left over; 776 the vec4 ones.
TEST_P(Binary, ArrayArrayAndArrayScalarMatchReference) {
    const BinaryCase& c = GetParam();
    for (const std::size_t n : {777, 776}) {
        SCOPED_TRACE(n);
        const std::vector<float> lhs = spread(n, c.lo, c.hi);
        // Runs against lhs, so small values meet large ones. After the scaling below, div's right
        // operand falls from 100 * 0.75 + 0.5 = 75.5 to 1.25, and pow's exponent from 3.5 to
        // 0.875, which keeps quotients and powers well inside the float range.
        std::vector<float> rhs = spread(n, c.hi, c.lo);
        for (float& value : rhs) value = value * 0.75F + 0.5F;  // never equal to lhs, never zero
        auto pairwise = c.array_array(upload(lhs), upload(rhs));
        ASSERT_TRUE(pairwise) << text_of(pairwise.error());
        std::vector<double> expected(lhs.size());
        for (std::size_t i = 0; i < lhs.size(); ++i) expected[i] = c.reference(lhs[i], rhs[i]);
        expect_close(download(*pairwise), expected, c.tolerance);

        // 1.75 has an exact float representation, so the kernel and the double reference work with
        // the same number. Not being whole, it makes pow compute a real power rather than a
        // repeated product.
        const float scalar = 1.75F;
        auto with_scalar = c.array_scalar(upload(lhs), scalar);
        ASSERT_TRUE(with_scalar) << text_of(with_scalar.error());
        // Overwrites every element of the pairwise references; the length is the same, so nothing
        // of them is left.
        for (std::size_t i = 0; i < lhs.size(); ++i) expected[i] = c.reference(lhs[i], scalar);
        expect_close(download(*with_scalar), expected, c.tolerance);
    }
}

// The casts in add, sub and mul recover the float operands exactly, so the host does the operation
// on floats. Widening the result to double and rounding it back in expect_close changes nothing,
// which is what lets these three use kExact.
INSTANTIATE_TEST_SUITE_P(
    Ops, Binary,
    ::testing::Values(
        // Sums, differences and products of floats are rounded once: exact against the double
        // result rounded to float.
        binary<ops::AddOp>(
            "add", [](double a, double b) { return static_cast<float>(a) + static_cast<float>(b); },
            -100, 100, kExact),
        binary<ops::SubOp>(
            "sub", [](double a, double b) { return static_cast<float>(a) - static_cast<float>(b); },
            -100, 100, kExact),
        binary<ops::MulOp>(
            "mul", [](double a, double b) { return static_cast<float>(a) * static_cast<float>(b); },
            -100, 100, kExact),
        binary<ops::DivOp>("div", [](double a, double b) { return a / b; }, 1, 100, {0, 3 * kUlp}),
        // A power is within 1 ulp of the exact result (and mostly its rounding).
        binary<ops::PowOp>("pow", [](double a, double b) { return std::pow(a, b); }, 0.5F, 4,
                           {0, kUlp})),
    [](const auto& info) { return std::string(info.param.name); });

// The lengths are checked against each other and the mismatch comes back as an error value. In the
// message the left operand's length stands as the host length and the right one's as the device
// buffer length.
TEST(Elementwise, UnequalLengthsAreALengthMismatch) {
    auto result = elementwise::binary_elementwise<ops::AddOp>(
        test_device(), upload(std::vector<float>(3, 1.0F)), upload(std::vector<float>(4, 1.0F)));
    ASSERT_FALSE(result);
    EXPECT_EQ(text_of(result.error()), "host length 3 does not match device buffer length 4");
}

TEST(Elementwise, EmptyInputBuildsAndSubmitsNothing) {
    // A handle with a cache of its own, so no other test's launches show in it.
    const WebGpuDevice& shared = test_device();
    const WebGpuDevice device =
        WebGpuDevice::create(shared.device_handle(), shared.queue_handle(), shared.events_handle());
    // The one empty buffer serves all three launches, and as both operands of the binary one. Each
    // must succeed with an empty output rather than report an error.
    WebGpuBuffer<float> empty = upload({});
    auto unary_out = elementwise::unary_elementwise<ops::CosOp>(device, empty);
    ASSERT_TRUE(unary_out);
    EXPECT_EQ(unary_out->len, 0U);
    EXPECT_EQ(unary_out->byte_size(), 0U);
    auto binary_out = elementwise::binary_elementwise<ops::PowOp>(device, empty, empty);
    ASSERT_TRUE(binary_out);
    EXPECT_EQ(binary_out->len, 0U);
    auto scalar_out = elementwise::scalar_elementwise<ops::DivOp>(device, empty, 2.0F);
    ASSERT_TRUE(scalar_out);
    EXPECT_EQ(scalar_out->len, 0U);
    const std::uint32_t size = elementwise::kElementwiseWorkgroupSize;
    EXPECT_FALSE(pipeline::cache_entry(
                     device, pipeline::key_of<elementwise::UnaryKernel<ops::CosOp>>(size))
                     ->pipeline);
    EXPECT_FALSE(pipeline::cache_entry(
                     device, pipeline::key_of<elementwise::BinaryKernel<ops::PowOp>>(size))
                     ->pipeline);
    EXPECT_FALSE(pipeline::cache_entry(
                     device, pipeline::key_of<elementwise::ScalarKernel<ops::DivOp>>(size))
                     ->pipeline);
    // No uniform buffer was taken either.
    EXPECT_FALSE(device.uniform_pool().take_at_least(0));
}

// Two elements are not a multiple of 4, so the launches take the f32 shape, the same one
// unary_pipeline hands out. That makes the handles compared here those of the launched kernel.
TEST(Elementwise, SecondLaunchReusesThePipeline) {
    const WebGpuDevice& device = test_device();
    WebGpuBuffer<float> input = upload(std::vector<float>{0.0F, 1.0F});
    ASSERT_TRUE(elementwise::unary_elementwise<ops::ExpOp>(device, input));
    auto first = elementwise::unary_pipeline<ops::ExpOp>(device);
    ASSERT_TRUE(elementwise::unary_elementwise<ops::ExpOp>(device, input));
    auto second = elementwise::unary_pipeline<ops::ExpOp>(device);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get(), second->get());
    // The counterpart to the equality above: another operation must get another pipeline, so a
    // cache that gave one pipeline to everything would fail here.
    auto sine = elementwise::unary_pipeline<ops::SinOp>(device);
    ASSERT_TRUE(sine);
    EXPECT_NE(sine->get(), first->get());
}

// 257 elements: two workgroups, of which the second writes one element and nothing past it.
TEST(Elementwise, PartialLastWorkgroupWritesOnlyItsElements) {
    std::vector<float> input(257);
    // Each element holds its own index, so a value written to the wrong place shows up. The
    // indices and the sums, up to 256.5, are exact in float, which allows the plain equality at
    // the end.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i);
    auto out = elementwise::scalar_elementwise<ops::AddOp>(test_device(), upload(input), 0.5F);
    ASSERT_TRUE(out);
    // The output is as long as the input, 1028 bytes, and is not rounded up to a whole number of
    // vec4s.
    EXPECT_EQ(out->byte_size(), 257U * 4);
    const std::vector<float> got = download(*out);
    for (std::size_t i = 0; i < input.size(); ++i) ASSERT_EQ(got[i], input[i] + 0.5F);
}

// The number on the left has kernels of its own: s / a[i] is one rounded division (the reciprocal
// then a product would give NaN for 0 / 1e-45 and inf for 1e-45 / 1e-45), and s ** a[i] is the
// power with C's special values, as std::pow gives them.
TEST(Elementwise, NumberOnTheLeftIsTheForwardOperationSwapped) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Paired by index with the numbers below. 1e-10 / 1e-39 is about 1e29, although the reciprocal
    // of 1e-39 alone overflows to infinity; 1 / 3 and 3 / 7 need rounding; 2 / -0 must give -inf.
    const std::vector<float> divisors = {1e-45F, 1e-45F, 1e-39F, 3.0F, 7.0F, -0.0F};
    const std::vector<float> numbers = {0.0F, 1e-45F, 1e-10F, 1.0F, 3.0F, 2.0F};
    // One launch per pair, because a launch has a single number on the left for its whole array.
    for (std::size_t i = 0; i < divisors.size(); ++i) {
        auto quotient = elementwise::scalar_elementwise<ops::ReflectedDivOp>(
            test_device(), upload(std::vector<float>{divisors[i]}), numbers[i]);
        ASSERT_TRUE(quotient);
        // Compared as bits, so the sign of a zero counts and the quotient must be the correctly
        // rounded one, with no tolerance.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(download(*quotient)[0]),
                  std::bit_cast<std::uint32_t>(numbers[i] / divisors[i]))
            << numbers[i] << " / " << divisors[i];
    }
    // With the eight bases below this makes 64 combinations. Among them are those C defines
    // against intuition: 1 ** nan and nan ** 0 are 1, and -1 ** inf is 1.
    const std::vector<float> exponents = {inf, -inf, nan, 0.0F, 3.0F, -1.0F, 2.0F, 0.5F};
    for (const float base : {1.0F, -1.0F, -2.0F, 0.0F, -0.0F, inf, -inf, nan}) {
        auto power = elementwise::scalar_elementwise<ops::ReflectedPowOp>(test_device(),
                                                                          upload(exponents), base);
        ASSERT_TRUE(power);
        const std::vector<float> got = download(*power);
        for (std::size_t i = 0; i < exponents.size(); ++i) {
            const float expected = std::pow(base, exponents[i]);
            // NaNs are compared only as NaNs, since their sign and payload are left open.
            // Everything else is compared by bits, which tells -0 ** 3 = -0 from 0. The finite
            // results here, such as -2 ** 3 = -8, are exact, so this asks for no rounding
            // accuracy.
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(got[i])) << base << " ** " << exponents[i];
            } else {
                EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]),
                          std::bit_cast<std::uint32_t>(expected))
                    << base << " ** " << exponents[i];
            }
        }
    }
}

// One past what a single row of 65535 workgroups covers: the launch spreads over a second grid
// row and every element is still written exactly once.
TEST(Elementwise, LaunchBeyondOneGridRowCoversEveryElement) {
    // 16777217 elements, or 67108868 bytes: about half the 128 MiB binding limit, so the launch is
    // accepted. The count is one more than a multiple of 4, which leaves a tail of one element.
    const std::size_t n = 65536 * 256 + 1;
    std::vector<float> input(n);
    // The period is no power of two, so a write displaced by a whole grid row lands on a different
    // value: element 65535 * 256 = 16776960 holds 776912, where element 0 holds 0. All values stay
    // below 2^24 and are exact in float.
    for (std::size_t i = 0; i < n; ++i) input[i] = static_cast<float>(i % 1000003);
    auto out = elementwise::unary_elementwise<ops::NegOp>(test_device(), upload(input));
    ASSERT_TRUE(out) << text_of(out.error());
    const std::vector<float> got = download(*out);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], -input[i]) << "element " << i;
}

// A whole-buffer binding beyond the device's 128 MiB storage binding limit is refused before
// anything is created or WebGPU sees it.
TEST(Elementwise, BindingBeyondTheStorageLimitIsRefused) {
    // 134217728 / 4 + 1 = 33554433 floats, or 134217732 bytes: one float more than fits, the
    // smallest excess an f32 buffer can have.
    const std::size_t n = (std::size_t{128} << 20) / 4 + 1;
    // The allocation itself has to succeed: the limit tested is that on a binding, not on the size
    // of a buffer.
    auto big = test_device().alloc_zeroed_with_hint<float>(n, PlacementHint::none());
    ASSERT_TRUE(big);
    const std::string expected = "kernel dispatch failed: storage binding of 134217732 bytes "
                                 "exceeds the device's limit of 134217728 bytes";
    auto unary_out = elementwise::unary_elementwise<ops::AbsOp>(test_device(), *big);
    ASSERT_FALSE(unary_out);
    EXPECT_EQ(text_of(unary_out.error()), expected);
    auto binary_out = elementwise::binary_elementwise<ops::AddOp>(test_device(), *big, *big);
    ASSERT_FALSE(binary_out);
    EXPECT_EQ(text_of(binary_out.error()), expected);
    auto scalar_out = elementwise::scalar_elementwise<ops::MulOp>(test_device(), *big, 2.0F);
    ASSERT_FALSE(scalar_out);
    EXPECT_EQ(text_of(scalar_out.error()), expected);
    // The three refusals arrived as returned errors; this checks that WebGPU raised none of its
    // own alongside them.
    EXPECT_FALSE(test_device().events().take_uncaptured_error());
}

}  // namespace
}  // namespace tarvex_webgpu
