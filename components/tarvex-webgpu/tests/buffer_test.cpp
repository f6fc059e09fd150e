// Byte-size rules, upload, zero-filled allocation, sub-buffer writes and round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "pellor/complex.hpp"
#include "shared_device.hpp"

namespace tarvex_webgpu {
namespace {

using namespace testing;

// The tests take size_t as 64 bits wide, so this is 2^64 - 1. It is 3 past a multiple of 4, which
// makes kSizeMax - 3 the largest size that is already aligned to 4.
constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();

TEST(Buffer, AlignedSize) {
    struct Case {
        std::size_t size, alignment, expected;
    };
    // Rounding goes up to the next multiple and leaves exact multiples, zero included, as they
    // are: 13 becomes 16, 16 stays 16. The alignment need not be a power of two, as 7 aligned to 3
    // gives 9.
    for (const Case& c : {Case{13, 4, 16}, Case{16, 4, 16}, Case{0, 4, 0}, Case{13, 8, 16},
                          Case{7, 3, 9}, Case{kSizeMax - 3, 4, kSizeMax - 3}}) {
        EXPECT_EQ(WebGpuDevice::aligned_size(c.size, c.alignment), c.expected)
            << c.size << " / " << c.alignment;
    }
    // The next multiple of 4 above each of these is 2^64, which would wrap to 0, so an error has
    // to come back instead of a tiny size.
    for (std::size_t size : {kSizeMax - 2, kSizeMax - 1, kSizeMax}) {
        auto aligned = WebGpuDevice::aligned_size(size, 4);
        ASSERT_FALSE(aligned);
        EXPECT_EQ(text_of(aligned.error()), "accelerator allocation failed: buffer byte size " +
                                                std::to_string(size) +
                                                " cannot be aligned to 4 bytes");
    }
}

TEST(Buffer, ByteSize) {
    EXPECT_EQ(WebGpuDevice::byte_size<float>(5), 20U);
    // kSizeMax / 4 is 2^62 - 1 elements, or 2^64 - 4 bytes, the largest float count whose byte
    // size still fits. One element more makes 2^64.
    EXPECT_EQ(WebGpuDevice::byte_size<float>(kSizeMax / 4), kSizeMax / 4 * 4);
    auto overflow = WebGpuDevice::byte_size<float>(kSizeMax / 4 + 1);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(text_of(overflow.error()), "accelerator allocation failed: buffer length " +
                                             std::to_string(kSizeMax / 4 + 1) +
                                             " overflows byte size for 4-byte elements");
}

TEST(Buffer, UploadSizesFollowTheElementType) {
    const WebGpuDevice& device = test_device();
    const std::vector<float> three = {1.0F, 2.0F, 3.0F};
    auto floats = device.upload_with_hint<float>(three, PlacementHint::none());
    ASSERT_TRUE(floats);
    EXPECT_EQ(floats->len, 3U);
    EXPECT_EQ(floats->byte_size(), 12U);
    EXPECT_EQ(floats->tier, dorvan::MemoryTier::Device);
    // 0x8C is storage (0x80) with copy destination (0x08) and copy source (0x04). The comparison
    // is exact, so an added usage bit fails as well as a lost one.
    EXPECT_EQ(wgpuBufferGetUsage(floats->buffer.get()), 0x8CU);

    const std::vector<pellor::Complex<float>> complex = {{1, 2}, {3, 4}, {5, 6}};
    auto pairs = device.upload_with_hint<pellor::Complex<float>>(complex, PlacementHint::none());
    ASSERT_TRUE(pairs);
    // Three elements of two 4-byte floats each; reading them back below also shows that real and
    // imaginary parts keep their order.
    EXPECT_EQ(pairs->byte_size(), 24U);
    std::vector<pellor::Complex<float>> back(3);
    ASSERT_TRUE(device.stage_and_read<pellor::Complex<float>>(pairs->buffer, 24, 24, back));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back[i].re, complex[i].re);
        EXPECT_EQ(back[i].im, complex[i].im);
    }

    // An empty upload succeeds and reports zero bytes, so callers need no special case for it.
    auto empty = device.upload_with_hint<float>({}, PlacementHint::none());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->len, 0U);
    EXPECT_EQ(empty->byte_size(), 0U);
}

TEST(Buffer, ZeroedAllocation) {
    const WebGpuDevice& device = test_device();
    auto zeros = device.alloc_zeroed_with_hint<float>(1000, PlacementHint::none());
    ASSERT_TRUE(zeros);
    EXPECT_EQ(zeros->byte_size(), 4000U);
    for (float value : download(*zeros)) ASSERT_EQ(value, 0.0F);

    // 2^62 elements of 4 bytes make exactly 2^64 bytes, one more than size_t can hold.
    auto overflow =
        device.alloc_zeroed_with_hint<float>(std::size_t{1} << 62, PlacementHint::none());
    ASSERT_FALSE(overflow);
    EXPECT_EQ(text_of(overflow.error()), "accelerator allocation failed: Buffer byte size "
                                         "calculation overflows (elements: 4611686018427387904, "
                                         "element size: 4)");
    // Past the overflow check, a size beyond the device's maximum is refused before WebGPU sees it.
    auto too_big =
        device.alloc_zeroed_with_hint<float>((std::size_t{1} << 62) - 1, PlacementHint::none());
    // (2^62 - 1) * 4 is 2^64 - 4, which fits in size_t, so this request gets through the
    // multiplication and meets the device limit instead.
    ASSERT_FALSE(too_big);
    EXPECT_EQ(text_of(too_big.error()),
              "accelerator allocation failed: buffer of 18446744073709551612 bytes exceeds the "
              "device's maximum buffer "
              "size of 268435456 bytes");
    // 67108865 floats take 268435460 bytes, a single element over the limit.
    auto one_past = device.alloc_zeroed_with_hint<float>(268435456 / 4 + 1, PlacementHint::none());
    ASSERT_FALSE(one_past);
    EXPECT_EQ(one_past.error().kind(), TarvexError::Kind::Allocation);
}

TEST(Buffer, WriteSubBuffer) {
    const WebGpuDevice& device = test_device();
    std::vector<float> host(10);
    std::iota(host.begin(), host.end(), 0.0F);
    WebGpuBuffer<float> buffer = upload(host);

    const std::vector<float> patch = {-1.0F, -2.0F};
    // The offset counts elements, not bytes: the patch lands on indices 7 and 8, and comparing the
    // whole buffer shows that the neighbours kept their values.
    ASSERT_TRUE(device.write_sub_buffer<float>(buffer, 7, patch));
    host[7] = -1.0F;
    host[8] = -2.0F;
    EXPECT_EQ(download(buffer), host);

    auto past_end = device.write_sub_buffer<float>(buffer, 9, patch);
    ASSERT_FALSE(past_end);
    // Offset 9 plus 2 elements needs a length of 11 where the buffer has 10.
    EXPECT_EQ(past_end.error(), TarvexError::length_mismatch(11, 10));
    // An empty write at the very end is allowed, since 10 + 0 does not pass the length.
    EXPECT_TRUE(device.write_sub_buffer<float>(buffer, 10, {}));
    // kSizeMax - 1 + 2 would wrap to 0 and look in range, so the sum itself must be checked before
    // it is compared with the length.
    auto overflow = device.write_sub_buffer<float>(buffer, kSizeMax - 1, patch);
    ASSERT_FALSE(overflow);
    EXPECT_EQ(text_of(overflow.error()), "accelerator allocation failed: offset " +
                                             std::to_string(kSizeMax - 1) +
                                             " + host.len() 2 overflows usize");
}

// 65536 * 256 + 1 is one element past what one grid row of 256-wide workgroups covers.
class RoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(RoundTrip, UploadThenDownloadIsExact) {
    const std::size_t n = GetParam();
    std::vector<float> host(n);
    // Each value is a half-integer scaled by a power of two from 2^-8 to 2^8, which float32 holds
    // exactly, so equality is a fair test. None is zero, so a stretch left zero-filled shows up.
    for (std::size_t i = 0; i < n; ++i)
        host[i] = std::ldexp(static_cast<float>(i % 4093) - 2000.5F, static_cast<int>(i % 17) - 8);
    EXPECT_EQ(download(upload(host)), host);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, ::testing::Values(0, 1, 3, 257, 65536 * 256 + 1));

}  // namespace
}  // namespace tarvex_webgpu
