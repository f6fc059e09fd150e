// The element-wise kernels cover several elements per invocation (four over f32 views, or two
// vec4s when the count is a multiple of 4). Each is held to the kernel it replaced, one
// invocation per element (kept under tests/previous_kernels), bit for bit: every operation kind,
// counts around each shape's edges (the f32 tail, the vec4 pairs, a workgroup, a grid row), and
// inputs that mix special values with random bit patterns.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>

#include "application/elementwise/kernels.hpp"
#include "base/text.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"
#include "tarvex_webgpu_previous_kernels.hpp"

namespace tarvex_webgpu {
namespace {

namespace ops = tarvex_core::ops;
using namespace testing;

template <class Op>
struct PreviousUnaryKernel {};
template <class Op>
struct PreviousBinaryKernel {};
template <class Op>
struct PreviousScalarKernel {};

// Zeros, subnormals, ones, infinities and NaNs of both signs, then random bits (any float).
std::vector<float> awkward_floats(std::size_t n, unsigned seed) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> special = {0.0F,
                                        -0.0F,
                                        1e-45F,
                                        -1e-45F,
                                        1e-39F,
                                        1.0F,
                                        -1.0F,
                                        0.5F,
                                        2.0F,
                                        -2.0F,
                                        inf,
                                        -inf,
                                        std::numeric_limits<float>::quiet_NaN(),
                                        3.4e38F,
                                        -3.4e38F,
                                        1e-20F,
                                        88.7F,
                                        -103.9F,
                                        3.14159274F,
                                        1e8F};
    std::mt19937 gen(seed);
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i) {
        values[i] = i < special.size() ? special[(i + seed) % special.size()]
                                       : std::bit_cast<float>(static_cast<std::uint32_t>(gen()));
    }
    return values;
}

// Runs a kernel the way the launchers did before: one invocation per element, ceil(n / 256)
// workgroups, into a new zero-filled output.
WebGpuBuffer<float> run_previous(const Result<gpu::ComputePipeline>& kernel, std::string_view label,
                                 std::size_t n, std::vector<WGPUBindGroupEntry> entries) {
    auto out = test_device().alloc_zeroed_with_hint<float>(n, PlacementHint::none());
    if (!out) base::fatal("previous kernel output", text_of(out.error()));
    if (n == 0) return std::move(*out);
    if (!kernel) base::fatal("previous kernel", text_of(kernel.error()));
    entries.push_back(pipeline::whole(static_cast<std::uint32_t>(entries.size()), out->buffer));
    auto groups = pipeline::workgroups(n, elementwise::kElementwiseWorkgroupSize);
    auto launched =
        elementwise::encode_elementwise(test_device(), *kernel, label, entries, *groups);
    if (!launched) base::fatal("previous kernel launch", text_of(launched.error()));
    return std::move(*out);
}

template <class Op>
WebGpuBuffer<float> previous_unary(const WebGpuBuffer<float>& a) {
    auto kernel = elementwise::kernel_pipeline<PreviousUnaryKernel<Op>, Op>(
        test_device(), previous_unary_elementwise_wgsl, elementwise::kUnaryLabel);
    return run_previous(kernel, elementwise::kUnaryLabel, a.len, {pipeline::whole(0, a.buffer)});
}

template <class Op>
WebGpuBuffer<float> previous_binary(const WebGpuBuffer<float>& a, const WebGpuBuffer<float>& b) {
    auto kernel = elementwise::kernel_pipeline<PreviousBinaryKernel<Op>, Op>(
        test_device(), previous_binary_elementwise_wgsl, elementwise::kBinaryLabel);
    return run_previous(kernel, elementwise::kBinaryLabel, a.len,
                        {pipeline::whole(0, a.buffer), pipeline::whole(1, b.buffer)});
}

template <class Op>
WebGpuBuffer<float> previous_scalar(const WebGpuBuffer<float>& a, float scalar) {
    auto kernel = elementwise::kernel_pipeline<PreviousScalarKernel<Op>, Op>(
        test_device(), previous_scalar_elementwise_wgsl, elementwise::kScalarLabel);
    auto guard = pool::uniform_record(test_device(), scalar);
    if (!guard) base::fatal("previous kernel scalar", text_of(guard.error()));
    return run_previous(
        kernel, elementwise::kScalarLabel, a.len,
        {pipeline::whole(0, a.buffer), pipeline::first_bytes(1, guard->buffer(), sizeof(float))});
}

bool is_nan_bits(std::uint32_t bits) { return (bits & 0x7FFFFFFFU) > 0x7F800000U; }

// The same bits, except that of two NaNs either may carry the other's payload: a sum or product
// of two NaNs returns the payload of whichever operand the compiler's instruction order puts
// first, which varies from one element to the next within one kernel as it is, and WGSL leaves
// it open.
void expect_same_bits(const WebGpuBuffer<float>& previous,
                      const Result<WebGpuBuffer<float>>& current, const std::string& what) {
    ASSERT_TRUE(current) << what << ": " << text_of(current.error());
    ASSERT_EQ(current->len, previous.len) << what;
    const std::vector<float> expected = download(previous);
    const std::vector<float> got = download(*current);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto want = std::bit_cast<std::uint32_t>(expected[i]);
        const auto have = std::bit_cast<std::uint32_t>(got[i]);
        if (is_nan_bits(want) && is_nan_bits(have)) continue;
        ASSERT_EQ(have, want) << what << ", element " << i << " of " << expected.size() << std::hex
                              << ": 0x" << have << " instead of 0x" << want;
    }
}

// One operation of one kind against its previous kernel, on inputs of `n` elements.
struct OperationCase {
    const char* name;
    std::function<void(std::size_t n)> compare;

    friend void PrintTo(const OperationCase& c, std::ostream* os) { *os << c.name; }
};

template <class Op>
OperationCase unary(const char* name) {
    return {name, [name](std::size_t n) {
                const WebGpuBuffer<float> a = upload(awkward_floats(n, 1));
                expect_same_bits(previous_unary<Op>(a),
                                 elementwise::unary_elementwise<Op>(test_device(), a),
                                 base::cat(name, " of ", n));
            }};
}

template <class Op>
OperationCase binary(const char* name) {
    return {name, [name](std::size_t n) {
                const WebGpuBuffer<float> a = upload(awkward_floats(n, 2));
                const WebGpuBuffer<float> b = upload(awkward_floats(n, 3));
                expect_same_bits(previous_binary<Op>(a, b),
                                 elementwise::binary_elementwise<Op>(test_device(), a, b),
                                 base::cat(name, " of ", n));
            }};
}

// The scalar kernels, reflected ones included, with ordinary and special scalars.
template <class Op>
OperationCase scalar(const char* name) {
    return {name, [name](std::size_t n) {
                const WebGpuBuffer<float> a = upload(awkward_floats(n, 4));
                for (const float s :
                     {1.75F, -0.0F, 1e-40F, -3.0F, std::numeric_limits<float>::infinity(),
                      std::numeric_limits<float>::quiet_NaN()}) {
                    expect_same_bits(previous_scalar<Op>(a, s),
                                     elementwise::scalar_elementwise<Op>(test_device(), a, s),
                                     base::cat(name, " of ", n, " with the number of bits ",
                                               std::bit_cast<std::uint32_t>(s)));
                }
            }};
}

class SameBitsAsPrevious : public ::testing::TestWithParam<OperationCase> {};

TEST_P(SameBitsAsPrevious, AtEveryAwkwardCount) {
    for (const std::size_t n : {0,  1,   2,   3,   4,    5,    7,    8,    9,    15,   16,
                                17, 255, 256, 257, 1023, 1024, 1025, 2047, 2048, 2049, 4100}) {
        GetParam().compare(n);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ops, SameBitsAsPrevious,
    ::testing::Values(
        unary<ops::AbsOp>("abs"), unary<ops::CosOp>("cos"), unary<ops::ExpOp>("exp"),
        unary<ops::LnOp>("ln"), unary<ops::NegOp>("neg"), unary<ops::RecipOp>("recip"),
        unary<ops::SinOp>("sin"), unary<ops::SqrtOp>("sqrt"), binary<ops::AddOp>("add"),
        binary<ops::SubOp>("sub"), binary<ops::MulOp>("mul"), binary<ops::DivOp>("div"),
        binary<ops::PowOp>("pow"), scalar<ops::AddOp>("scalar_add"),
        scalar<ops::SubOp>("scalar_sub"), scalar<ops::MulOp>("scalar_mul"),
        scalar<ops::DivOp>("scalar_div"), scalar<ops::PowOp>("scalar_pow"),
        scalar<ops::ReflectedDivOp>("reflected_div"), scalar<ops::ReflectedPowOp>("reflected_pow")),
    [](const auto& info) { return std::string(info.param.name); });

// Past what one grid row of one-element invocations covers (65535 workgroups of 256), in both
// shapes (an odd count takes the f32 shape, a multiple of 4 the vec4 one), one operation per kind.
TEST(SameBitsAsPreviousBeyondOneGridRow, EveryKind) {
    for (const std::size_t n : {std::size_t{65535} * 256 + 1, std::size_t{65535} * 256 + 4}) {
        for (const OperationCase& c :
             {unary<ops::SqrtOp>("sqrt"), binary<ops::SubOp>("sub"),
              scalar<ops::MulOp>("scalar_mul"), scalar<ops::ReflectedDivOp>("reflected_div")}) {
            c.compare(n);
            if (HasFatalFailure()) return;
        }
    }
}

// A count that is a multiple of 4 takes the vec4 shape; any other count the f32 shape, which is
// also the pipeline handed to callers that bind buffers of their own.
TEST(ElementwiseShapes, CountPicksTheShape) {
    const WebGpuDevice& shared = test_device();
    const WebGpuDevice device =
        WebGpuDevice::create(shared.device_handle(), shared.queue_handle(), shared.events_handle());
    const auto built = [&](auto kernel) {
        const PipelineCacheKey key =
            pipeline::key_of<decltype(kernel)>(elementwise::kElementwiseWorkgroupSize);
        return static_cast<bool>(pipeline::cache_entry(device, key)->pipeline);
    };
    ASSERT_TRUE(elementwise::binary_elementwise<ops::AddOp>(device, upload(awkward_floats(8, 5)),
                                                            upload(awkward_floats(8, 6))));
    EXPECT_TRUE(built(elementwise::BinaryVec4Kernel<ops::AddOp>{}));
    EXPECT_FALSE(built(elementwise::BinaryKernel<ops::AddOp>{}));
    ASSERT_TRUE(elementwise::unary_elementwise<ops::NegOp>(device, upload(awkward_floats(7, 5))));
    EXPECT_TRUE(built(elementwise::UnaryKernel<ops::NegOp>{}));
    EXPECT_FALSE(built(elementwise::UnaryVec4Kernel<ops::NegOp>{}));
    auto handed_out = elementwise::unary_pipeline<ops::NegOp>(device);
    ASSERT_TRUE(handed_out);
    EXPECT_EQ(handed_out->get(),
              pipeline::cache_entry(device, pipeline::key_of<elementwise::UnaryKernel<ops::NegOp>>(
                                                elementwise::kElementwiseWorkgroupSize))
                  ->pipeline.get());
}

}  // namespace
}  // namespace tarvex_webgpu
