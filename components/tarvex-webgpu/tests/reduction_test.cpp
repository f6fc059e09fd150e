// Full reductions against two oracles: a host model of the kernels' fixed combination order
// (a float32 sum must match it bit for bit, since WGSL's f32 addition is correctly rounded), and a
// double-precision sum that the float32 result must approach within the rounding bound of its
// tree. Minimum and maximum are exact; sign-definite values at every edge of blocks and passes
// give exact sums, minima and maxima.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "shared_device.hpp"
#include "tarvex_webgpu/application/reduction/prepared.hpp"

namespace tarvex_webgpu {
namespace {

namespace ops = tarvex_core::ops;
using namespace testing;

using Combine = std::function<float(float, float)>;

struct OpCase {
    const char* name;
    Combine combine;
    float identity;
    std::function<Result<reduction::PreparedReduction<float>>(const WebGpuBuffer<float>&,
                                                              std::uint32_t)>
        prepare;
};

template <class Op>
auto prepare_with() {
    return [](const WebGpuBuffer<float>& input, std::uint32_t width) {
        return reduction::prepare_reduction_with_width<Op>(test_device(), input, width);
    };
}

const OpCase kSum{"sum", [](float a, float b) { return a + b; }, 0.0F, prepare_with<ops::SumOp>()};
const OpCase kMin{"min", [](float a, float b) { return std::min(a, b); },
                  std::bit_cast<float>(0x7F7FFFFFu), prepare_with<ops::MinOp>()};
const OpCase kMax{"max", [](float a, float b) { return std::max(a, b); },
                  std::bit_cast<float>(0xFF7FFFFFu), prepare_with<ops::MaxOp>()};

// The halving tree of one workgroup over `lanes` (width values).
float tree(std::vector<float> lanes, const Combine& combine) {
    for (std::size_t stride = lanes.size() / 2; stride > 0; stride /= 2) {
        for (std::size_t l = 0; l < stride; ++l) lanes[l] = combine(lanes[l], lanes[l + stride]);
    }
    return lanes[0];
}

// Blocks of `width` folded while more than width^2 values remain, then lane-strided folds and a
// tree.
float host_model(std::vector<float> values, std::size_t width, const OpCase& op) {
    if (values.empty()) return op.identity;
    while (values.size() > width * width) {
        std::vector<float> partials((values.size() + width - 1) / width);
        for (std::size_t b = 0; b < partials.size(); ++b) {
            std::vector<float> lanes(width, op.identity);
            for (std::size_t l = 0; l < width && b * width + l < values.size(); ++l)
                lanes[l] = values[b * width + l];
            partials[b] = tree(std::move(lanes), op.combine);
        }
        values = std::move(partials);
    }
    std::vector<float> lanes(width, op.identity);
    for (std::size_t i = 0; i < values.size(); ++i)
        lanes[i % width] = op.combine(lanes[i % width], values[i]);
    return tree(std::move(lanes), op.combine);
}

std::vector<float> random_values(std::size_t n, std::uint32_t seed) {
    return testing::uniform_real(n, seed, -100.0F, 100.0F);
}

float reduce_on_gpu(const OpCase& op, const WebGpuBuffer<float>& input, std::uint32_t width) {
    auto prepared = op.prepare(input, width);
    if (!prepared) base::fatal("prepare", text_of(prepared.error()));
    if (auto sent = prepared->dispatch(test_device()); !sent)
        base::fatal("dispatch", text_of(sent.error()));
    const std::vector<float> result = download(prepared->result());
    base::fatal_unless(result.size() == 1, "one-element result");
    return result[0];
}

struct SizeCase {
    std::size_t n;
    std::uint32_t width;
    std::size_t passes;              // 0 for n <= 1
    std::uint32_t first_workgroups;  // of the first pass
};

class FullReduction : public ::testing::TestWithParam<std::tuple<OpCase, SizeCase>> {};

TEST_P(FullReduction, MatchesHostModelAndPassPlan) {
    const auto& [op, size] = GetParam();
    const std::vector<float> values = random_values(size.n, static_cast<std::uint32_t>(size.n));
    const WebGpuBuffer<float> input = upload(values);
    auto prepared = op.prepare(input, size.width);
    ASSERT_TRUE(prepared) << text_of(prepared.error());
    ASSERT_EQ(prepared->passes.size(), size.passes);
    ASSERT_EQ(prepared->buffers.size(), std::max<std::size_t>(size.passes, 1));
    EXPECT_EQ(prepared->result().len, 1U);
    EXPECT_EQ(prepared->copy_source.has_value(), size.n == 1);
    if (size.passes > 0) {
        EXPECT_EQ(prepared->buffers.front().len, size.first_workgroups);
    }

    ASSERT_TRUE(prepared->dispatch(test_device()));
    const float got = download(prepared->result())[0];
    const float model = host_model(values, size.width, op);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(model))
        << got << " vs " << model;
    if (op.name == std::string_view("sum")) {
        double exact = 0.0, magnitude = 0.0;
        for (float v : values) {
            exact += v;
            magnitude += std::fabs(v);
        }
        // Each value passes through at most log2(n) + 2 roundings of relative size 2^-24.
        const double depth = std::log2(static_cast<double>(std::max<std::size_t>(size.n, 2))) + 2.0;
        EXPECT_NEAR(got, exact, depth * magnitude * 0x1p-24);
    } else if (!values.empty()) {
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        EXPECT_EQ(got, op.name == std::string_view("min") ? *lo : *hi);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FullReduction,
    ::testing::Combine(
        ::testing::Values(kSum, kMin, kMax),
        ::testing::Values(SizeCase{0, 256, 0, 0}, SizeCase{1, 256, 0, 0}, SizeCase{2, 256, 1, 1},
                          SizeCase{1000, 256, 1, 1},     // not a multiple of the width
                          SizeCase{65536, 256, 1, 1},    // width^2: the final pass alone
                          SizeCase{65537, 256, 2, 257},  // one ordinary pass, then the final
                          SizeCase{300001, 256, 2, 1172},
                          // width 16: 68751 workgroups take a second grid dimension,
                          // then passes of 4297, 269 and 17 workgroups and the final.
                          SizeCase{1100001, 16, 5, 68751})),
    [](const auto& info) {
        const SizeCase& size = std::get<1>(info.param);
        return std::string(std::get<0>(info.param).name) + "_" + std::to_string(size.n) + "_w" +
               std::to_string(size.width);
    });

// Sign-definite values at the edges of blocks, workgroups, passes and the final pass's rows of
// lanes. A pad past the input's end other than the operation's identity wins a minimum of positive
// values or a maximum of negative ones, and every element dropped or counted twice changes a sum.
// The values are multiples of 1/64 below 2 in magnitude, so every partial sum of fewer than 2^17
// of them is exact in float32 in any order: each result is exact, and checked bit for bit against
// its definition (what NumPy's min, max and sum give). The last element, the smallest in magnitude,
// is the minimum of positive values and the maximum of negative ones.
struct EdgeSize {
    std::size_t n;
    std::uint32_t width;
};

std::vector<float> sign_definite(std::size_t n, float sign) {
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = sign * (1.0F + static_cast<float>(i * 37 % 64) / 64.0F);
    values.back() = sign * 0.5F;
    return values;
}

float defined_result(const OpCase& op, const std::vector<float>& values) {
    if (op.name == std::string_view("sum")) {
        double exact = 0.0;
        for (float v : values) exact += v;
        return static_cast<float>(exact);
    }
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return op.name == std::string_view("min") ? *lo : *hi;
}

class FullReductionEdges : public ::testing::TestWithParam<std::tuple<OpCase, float, EdgeSize>> {};

TEST_P(FullReductionEdges, ExactOnSignDefiniteValues) {
    const auto& [op, sign, size] = GetParam();
    const std::vector<float> values = sign_definite(size.n, sign);
    const float got = reduce_on_gpu(op, upload(values), size.width);
    const float want = defined_result(op, values);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
        << got << " vs " << want;
}

// Width 256: the final pass alone up to 65,536 values in rows of 256 lanes; beyond, blocks of 256
// (32 to a workgroup of the ordinary pass) first. Width 16: passes of 16 until 256 values remain.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FullReductionEdges,
    ::testing::Combine(::testing::Values(kSum, kMin, kMax), ::testing::Values(1.0F, -1.0F),
                       ::testing::Values(EdgeSize{255, 256}, EdgeSize{257, 256},
                                         EdgeSize{511, 256}, EdgeSize{513, 256},
                                         EdgeSize{65535, 256}, EdgeSize{65536, 256},
                                         EdgeSize{65537, 256},   // a last block of one value
                                         EdgeSize{65791, 256},   // 257 blocks, the last of 255
                                         EdgeSize{81921, 256},   // a last workgroup of one value
                                         EdgeSize{100001, 256},  // a last block of 161
                                         EdgeSize{4097, 16},     // 257, 17, then the final pass
                                         EdgeSize{65537, 16},    // four passes, each block partial
                                         EdgeSize{1001, 2})),    // blocks of two, nine passes
    [](const auto& info) {
        const EdgeSize& size = std::get<2>(info.param);
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) > 0 ? "_positive_" : "_negative_") +
               std::to_string(size.n) + "_w" + std::to_string(size.width);
    });

TEST(FullReductionEmpty, YieldsTheIdentityBits) {
    const WebGpuBuffer<float> empty = upload(std::vector<float>{});
    for (const OpCase* op : {&kSum, &kMin, &kMax}) {
        const float got = reduce_on_gpu(*op, empty, 256);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(op->identity))
            << op->name;
    }
}

// Special values, by NumPy's rule: +-inf come through the minimum and maximum, and a NaN
// anywhere in the input makes the result NaN, whichever pass of the tree meets it.
struct SpecialCase {
    const char* name;
    std::size_t n;
    std::uint32_t width;
    std::vector<std::pair<std::size_t, float>> placed;  // over random finite values
    bool uniform = false;                               // every element is the first placed value
};

const float kNegativeNan = std::bit_cast<float>(0xFFC00001u);

float ieee_reference(const OpCase& op, const std::vector<float>& values) {
    if (std::any_of(values.begin(), values.end(), [](float v) { return std::isnan(v); }))
        return kNaN;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return op.name == std::string_view("min") ? *lo : *hi;
}

class FullReductionSpecialValues
    : public ::testing::TestWithParam<std::tuple<OpCase, SpecialCase>> {};

TEST_P(FullReductionSpecialValues, FollowIeeeAndNumpy) {
    const auto& [op, c] = GetParam();
    std::vector<float> values = c.uniform ? std::vector<float>(c.n, c.placed.front().second)
                                          : random_values(c.n, static_cast<std::uint32_t>(c.n));
    for (const auto& [at, value] : c.placed) values.at(at) = value;
    const float got = reduce_on_gpu(op, upload(values), c.width);
    const float expected = ieee_reference(op, values);
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(got)) << got;
    } else {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected)) << got;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullReductionSpecialValues,
    ::testing::Combine(
        ::testing::Values(kMin, kMax),
        ::testing::Values(
            SpecialCase{"two_plus_inf", 2, 256, {{0, kInf}}, true},
            SpecialCase{"two_minus_inf", 2, 256, {{0, -kInf}}, true},
            SpecialCase{"one_nan", 1, 256, {{0, kNaN}}},
            SpecialCase{"two_nan", 2, 256, {{0, kNaN}}, true},
            SpecialCase{"nan_between", 3, 256, {{1, kNaN}}},
            SpecialCase{"negative_nan_first", 1000, 256, {{0, kNegativeNan}}},
            SpecialCase{"infinities_among_finite", 70000, 256, {{5, kInf}, {69999, -kInf}}},
            SpecialCase{"nan_last_of_final_pass", 65536, 256, {{65535, kNaN}}},
            SpecialCase{"nan_in_an_ordinary_pass", 300001, 256, {{123456, kNaN}}},
            SpecialCase{"nan_in_the_padded_block", 300001, 256, {{300000, kNaN}}},
            SpecialCase{"nan_and_infinities", 300001, 256, {{7, -kInf}, {8, kInf}, {250000, kNaN}}},
            SpecialCase{"nan_after_four_passes", 1100001, 16, {{1100000, kNaN}}})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST(FullReductionSum, ExactOnIntegers) {
    std::vector<float> values(70000);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(static_cast<int>(i % 200) - 100);
    auto sum = reduction::reduction_with_width<ops::SumOp>(test_device(), upload(values), 256);
    ASSERT_TRUE(sum) << text_of(sum.error());
    ASSERT_EQ(sum->len, 1U);
    double exact = 0.0;
    for (float v : values) exact += v;
    EXPECT_EQ(download(*sum)[0], static_cast<float>(exact));
}

TEST(FullReductionPrepared, RedispatchReadsTheCurrentContents) {
    std::vector<float> values(5000, 1.0F);
    const WebGpuBuffer<float> input = upload(values);
    auto prepared = reduction::prepare_reduction_with_width<ops::MaxOp>(test_device(), input, 256);
    ASSERT_TRUE(prepared);
    ASSERT_TRUE(prepared->dispatch(test_device()));
    EXPECT_EQ(download(prepared->result())[0], 1.0F);
    const float raised[] = {42.0F};
    ASSERT_TRUE(test_device().write_sub_buffer<float>(input, 4321, raised));
    ASSERT_TRUE(prepared->dispatch(test_device()));
    EXPECT_EQ(download(prepared->result())[0], 42.0F);
}

TEST(FullReductionPrepared, OneElementIsCopiedAndFollowsItsSource) {
    const WebGpuBuffer<float> input = upload(std::vector<float>{-7.5F});
    auto prepared = reduction::prepare_reduction_with_width<ops::SumOp>(test_device(), input, 256);
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(prepared->passes.empty());
    ASSERT_TRUE(prepared->dispatch(test_device()));
    EXPECT_EQ(download(prepared->result())[0], -7.5F);
    const float changed[] = {3.25F};
    ASSERT_TRUE(test_device().write_sub_buffer<float>(input, 0, changed));
    ASSERT_TRUE(prepared->dispatch(test_device()));
    EXPECT_EQ(download(prepared->result())[0], 3.25F);
}

TEST(FullReductionPrepared, EncodesIntoTheCallersEncoder) {
    std::vector<float> values(100000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 7);
    auto prepared =
        reduction::prepare_reduction_with_width<ops::SumOp>(test_device(), upload(values), 256);
    ASSERT_TRUE(prepared);
    WGPUCommandEncoderDescriptor descriptor = WGPU_COMMAND_ENCODER_DESCRIPTOR_INIT;
    gpu::CommandEncoder encoder = gpu::CommandEncoder::adopt(
        wgpuDeviceCreateCommandEncoder(test_device().device(), &descriptor));
    prepared->encode(encoder.get());
    gpu::CommandBuffer commands =
        gpu::CommandBuffer::adopt(wgpuCommandEncoderFinish(encoder.get(), nullptr));
    WGPUCommandBuffer raw = commands.get();
    wgpuQueueSubmit(test_device().queue(), 1, &raw);
    double exact = 0.0;
    for (float v : values) exact += v;
    EXPECT_EQ(download(prepared->result())[0], static_cast<float>(exact));
}

TEST(FullReductionWidth, RefusedBeforeAnythingIsBuilt) {
    const WebGpuBuffer<float> input = upload(std::vector<float>(10, 1.0F));
    const std::pair<std::uint32_t, const char*> cases[] = {
        {3, "kernel dispatch failed: reduction block width 3 must be a power of two"},
        {0, "kernel dispatch failed: reduction block width 0 must be a power of two"},
        {1, "kernel dispatch failed: reduction block width 1 must be at least 2"},
    };
    for (const auto& [width, text] : cases) {
        auto prepared =
            reduction::prepare_reduction_with_width<ops::SumOp>(test_device(), input, width);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(text_of(prepared.error()), text);
        auto reduced = reduction::reduction_with_width<ops::MinOp>(test_device(), input, width);
        ASSERT_FALSE(reduced);
        EXPECT_EQ(text_of(reduced.error()), text);
    }
}

}  // namespace
}  // namespace tarvex_webgpu
