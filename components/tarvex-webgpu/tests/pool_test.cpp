// Pooled staging and uniform buffers: sizes, reuse, eviction, release of what must not be
// reused, and the download's failure paths.
#include <gtest/gtest.h>

#include <numeric>

#include "quellis_sync/sharded_resource_pool.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/infrastructure/pool.hpp"

namespace tarvex_webgpu {
namespace {

using namespace testing;

// Sums over all shards, so a case need not know which shard a recycled buffer went to. Shards are
// read one after another, so the total is exact only while no other thread uses the pool.
std::uint64_t pooled_count(const BufferPool& pool) {
    std::uint64_t count = 0;
    for (std::size_t shard = 0; shard < quellis_sync::kPoolShards; ++shard)
        count += pool.shard_count(shard);
    return count;
}

// Every case starts and ends with empty pools, so counts are exact.
class Pools : public ::testing::Test {
protected:
    void SetUp() override { test_device().clear_pools(); }
    // The device is shared by the tests, so buffers left here would otherwise still be pooled when
    // another suite runs.
    void TearDown() override { test_device().clear_pools(); }
};

TEST_F(Pools, NewBuffersAreRoundedAndLabelledByKind) {
    const WebGpuDevice& device = test_device();
    // Staging sizes round up to a multiple of 8 and uniform sizes to a multiple of 4: 1 becomes 8,
    // 80 stays as it is, and 5 becomes 8.
    auto staging = device.get_staging_buffer(1);
    ASSERT_TRUE(staging);
    EXPECT_EQ(wgpuBufferGetSize(staging->get()), 8U);
    // The whole usage mask is compared, so an extra flag fails the test just as a missing one
    // does.
    EXPECT_EQ(wgpuBufferGetUsage(staging->get()), 0x09U);
    auto uniform = device.get_uniform_buffer(80);
    ASSERT_TRUE(uniform);
    EXPECT_EQ(wgpuBufferGetSize(uniform->get()), 80U);
    EXPECT_EQ(wgpuBufferGetUsage(uniform->get()), 0x48U);
    auto odd = device.get_uniform_buffer(5);
    ASSERT_TRUE(odd);
    EXPECT_EQ(wgpuBufferGetSize(odd->get()), 8U);

    // These are the smallest sizes that cannot be rounded up. max - 7 is the last multiple of 8
    // and max - 3 the last multiple of 4, so one byte more would overflow size_t; the request must
    // fail instead of wrapping to a tiny buffer.
    const std::size_t max = std::numeric_limits<std::size_t>::max();
    auto unalignable = device.get_staging_buffer(max - 6);
    ASSERT_FALSE(unalignable);
    EXPECT_EQ(text_of(unalignable.error()), "accelerator allocation failed: buffer byte size " +
                                                std::to_string(max - 6) +
                                                " cannot be aligned to 8 bytes");
    auto unalignable_uniform = device.get_uniform_buffer(max - 2);
    ASSERT_FALSE(unalignable_uniform);
    EXPECT_EQ(text_of(unalignable_uniform.error()),
              "accelerator allocation failed: buffer byte size " + std::to_string(max - 2) +
                  " cannot be aligned to 4 bytes");
}

TEST_F(Pools, DownloadReusesALargerPooledStagingBuffer) {
    const WebGpuDevice& device = test_device();
    std::vector<float> hundred(100);
    std::iota(hundred.begin(), hundred.end(), 1.0F);
    // The download creates a 400-byte staging buffer and hands it back to the pool when done,
    // which the count below confirms.
    EXPECT_EQ(download(upload(hundred)), hundred);
    ASSERT_EQ(pooled_count(device.staging_pool()), 1U);

    const std::vector<float> ten(hundred.begin(), hundred.begin() + 10);
    // Ten floats need only 40 bytes, yet the pooled 400-byte buffer serves them. A buffer of their
    // own would have left two in the pool.
    EXPECT_EQ(download(upload(ten)), ten);
    ASSERT_EQ(pooled_count(device.staging_pool()), 1U);
    auto reused = device.get_staging_buffer(8);
    ASSERT_TRUE(reused);
    EXPECT_EQ(wgpuBufferGetSize(reused->get()), 400U);  // the 100-value buffer, taken twice
}

TEST_F(Pools, GuardReturnsItsBufferAndDiscardReleasesIt) {
    const WebGpuDevice& device = test_device();
    {
        // The guard gives its buffer back when it goes out of scope, so the count can only be
        // checked after the closing brace.
        pool::UniformGuard guard = pool::uniform_guard(device, *device.get_uniform_buffer(16));
        EXPECT_TRUE(guard.buffer());
    }
    EXPECT_EQ(pooled_count(device.uniform_pool()), 1U);
    {
        pool::StagingGuard guard = pool::staging_guard(device, *device.get_staging_buffer(16));
        // After a discard the guard owns nothing: its destructor has no buffer to return, and
        // asking for the buffer is a fatal assertion.
        guard.discard();
        EXPECT_THROW(static_cast<void>(guard.buffer()), base::FatalAssertion);
    }
    EXPECT_EQ(pooled_count(device.staging_pool()), 0U);
}

TEST_F(Pools, EvictionKeepsAShardWithinItsCount) {
    const WebGpuDevice& device = test_device();
    // The sizes are 64, 128 and 256, and they must rise: each request is too big for what is
    // already pooled and so creates a new buffer. In falling order the first buffer would serve
    // all three requests and nothing would be evicted.
    for (int i = 0; i < 3; ++i) device.recycle_staging_buffer(*device.get_staging_buffer(64 << i));
    EXPECT_EQ(pooled_count(device.staging_pool()), 2U);  // one thread, one shard of 2
    // The smallest, oldest one went: what is left serves the two larger requests.
    EXPECT_FALSE(device.staging_pool().take_at_least(512));
    // Taking removes a buffer from the pool, so the larger request goes first; otherwise the
    // 256-byte buffer could be spent on the 128-byte request.
    EXPECT_TRUE(device.staging_pool().take_at_least(256));
    EXPECT_TRUE(device.staging_pool().take_at_least(128));
}

TEST_F(Pools, StagingBufferLargerThanAShardIsReleased) {
    const WebGpuDevice& device = test_device();
    // Allocating 200 MiB succeeds; it is only keeping it that the pool declines, so recycling lets
    // the buffer go instead of storing it.
    auto big = device.get_staging_buffer(200U << 20);
    ASSERT_TRUE(big);
    device.recycle_staging_buffer(std::move(*big));
    EXPECT_EQ(pooled_count(device.staging_pool()), 0U);
}

TEST_F(Pools, ClearedPoolsRefillFromLaterDownloads) {
    const WebGpuDevice& device = test_device();
    const std::vector<float> values = {1.0F, 2.0F, 3.0F};
    WebGpuBuffer<float> buffer = upload(values);
    EXPECT_EQ(download(buffer), values);
    // Clearing drops only the pooled buffers. The source buffer keeps its values, so the second
    // download succeeds with a newly made staging buffer.
    device.clear_pools();
    EXPECT_EQ(pooled_count(device.staging_pool()), 0U);
    EXPECT_EQ(download(buffer), values);
    EXPECT_EQ(pooled_count(device.staging_pool()), 1U);
}

TEST_F(Pools, DownloadOfThreeValuesUsesASixteenByteStagingBuffer) {
    const WebGpuDevice& device = test_device();
    WebGpuBuffer<float> buffer = upload(std::vector<float>{1.0F, 2.0F, 3.0F});
    std::vector<float> three(3);
    ASSERT_TRUE(device.stage_and_read<float>(buffer.buffer, 12, 12, three));
    // A minimum of 0 accepts whatever is pooled, which here is the one buffer of the download
    // above: 12 bytes rounded up to 16.
    auto staging = device.staging_pool().take_at_least(0);
    ASSERT_TRUE(staging);
    EXPECT_EQ(staging->byte_size(), 16U);
    std::vector<float> two(2);
    // Mismatched sizes are a caller's mistake, so they throw instead of coming back as an error
    // Result: two floats hold 8 bytes, not 12, and in the next call 10 bytes is not even a whole
    // number of floats.
    EXPECT_THROW(static_cast<void>(device.stage_and_read<float>(buffer.buffer, 12, 12, two)),
                 base::FatalAssertion);
    EXPECT_THROW(static_cast<void>(device.stage_and_read<float>(buffer.buffer, 12, 10, two)),
                 base::FatalAssertion);
}

// A copy WebGPU refuses (more bytes than the source holds) comes back as a Transfer error before
// anything is submitted or mapped: the destination is untouched and the staging buffer goes back
// to the pool unmapped.
TEST_F(Pools, RefusedDownloadIsATransferErrorAndPoolsNothing) {
    const WebGpuDevice& device = test_device();
    WebGpuBuffer<float> buffer = upload(std::vector<float>{1.0F, 2.0F});
    // Filled with a value that the source does not contain, so even a partial write would show.
    std::vector<float> destination(4, 7.0F);
    auto read = device.stage_and_read<float>(buffer.buffer, 16, 16, destination);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), TarvexError::Kind::Transfer);
    EXPECT_EQ(
        text_of(read.error()).rfind("device transfer failed: download could not be recorded: ", 0),
        0U)
        << text_of(read.error());
    EXPECT_EQ(destination, std::vector<float>(4, 7.0F));
    ASSERT_EQ(pooled_count(device.staging_pool()), 1U);
    // The next download maps that same pooled buffer, which it could not if it were left mapped.
    EXPECT_EQ(download(buffer), (std::vector<float>{1.0F, 2.0F}));
    // The second download needs 8 bytes and fits in the 16-byte buffer of the refused one, so the
    // count stays at 1.
    EXPECT_EQ(pooled_count(device.staging_pool()), 1U);
    EXPECT_FALSE(device.events().take_uncaptured_error());
}

TEST_F(Pools, EmptyDownloadTouchesNothing) {
    const WebGpuDevice& device = test_device();
    WebGpuBuffer<float> empty = upload({});
    std::vector<float> none;
    // A zero-byte read succeeds without taking a staging buffer; one taken and recycled would show
    // up in the count below.
    EXPECT_TRUE(device.stage_and_read<float>(empty.buffer, 0, 0, std::span<float>(none)));
    EXPECT_EQ(pooled_count(device.staging_pool()), 0U);
}

}  // namespace
}  // namespace tarvex_webgpu
