// Acquisition, adapter data, placement, what clones share, what a forked child inherits, and the
// driver's hold across fork (fork waits for the calls in flight, and the child finds it free).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/acquisition.hpp"
#include "shared_device.hpp"
#include "tarvex_webgpu/application/pipeline.hpp"
#include "tarvex_webgpu/infrastructure/driver.hpp"

namespace tarvex_webgpu {

namespace driver_hold_test {

using namespace std::chrono_literals;

// Forks a child that enters and leaves the driver once; the child's pid, in the parent.
pid_t fork_child_that_calls_the_driver() {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);  // a child that finds the hold taken ends by SIGALRM instead of hanging
        driver::enter();
        driver::leave();
        _exit(0);
    }
    return pid;
}

bool exited_cleanly(pid_t child) {
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Forks on a thread of its own; `forked` turns true once fork has returned in the parent.
struct Forker {
    std::atomic<bool> forked{false};
    pid_t child = -1;
    std::thread thread{[this] {
        child = fork_child_that_calls_the_driver();
        forked.store(true);
    }};

    bool forked_within(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!forked.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return forked.load();
    }
};

}  // namespace driver_hold_test

namespace {

using namespace testing;
using namespace std::chrono_literals;

TEST(Device, AcquisitionRecordsAdapterDataAndTopology) {
    const WebGpuDevice& device = test_device();
    ASSERT_TRUE(device.adapter_info());
    ASSERT_TRUE(device.adapter_limits());
    ASSERT_TRUE(device.topology());
    const AdapterInfo& info = *device.adapter_info();
    EXPECT_EQ(device.topology()->subgroup_size, info.subgroup_min_size);
    const bool host_memory = info.adapter_type == WGPUAdapterType_CPU ||
                             info.adapter_type == WGPUAdapterType_IntegratedGPU;
    EXPECT_EQ(device.topology()->memory_tier,
              host_memory ? dorvan::MemoryTier::Dram : dorvan::MemoryTier::Device);
    EXPECT_EQ(device.topology()->memory_bytes, 0U);
    EXPECT_EQ(device.topology()->compute_units, 0U);
    // The device grants what was asked for, not the adapter's wider limits.
    EXPECT_EQ(device.limits().maxStorageBufferBindingSize, 134217728U);
    EXPECT_EQ(device.limits().maxBufferSize, 268435456U);
    EXPECT_EQ(device.limits().maxComputeWorkgroupsPerDimension, 65535U);
}

TEST(Device, RefusedLimitsOnBothAttemptsGiveTheOneNoAdapterText) {
    WGPULimits impossible = WGPU_LIMITS_INIT;
    impossible.maxBindGroups = 1U << 30;  // no adapter offers this
    auto acquired =
        WebGpuDevice::try_default_with_features_and_limits("tarvex-test-refused", {}, impossible);
    ASSERT_FALSE(acquired);
    EXPECT_EQ(acquired.error().kind(), TarvexError::Kind::NoAdapter);
    EXPECT_EQ(text_of(acquired.error()), "no compatible accelerator adapter available: No "
                                         "compatible GPU adapter or device could be acquired.");
}

TEST(Device, CudaBackendIsNotBuiltIn) {
    auto cuda = CudaDevice::try_default();
    ASSERT_FALSE(cuda);
    EXPECT_EQ(cuda.error().kind(), TarvexError::Kind::NoAdapter);
    EXPECT_NE(cuda.error().text().find("CUDA backend is not built in"), std::string::npos);
}

TEST(Device, PlacementRule) {
    const WebGpuDevice& device = test_device();
    EXPECT_EQ(device.device_tier(PlacementHint::none()), dorvan::MemoryTier::Device);
    EXPECT_EQ(device.device_tier(PlacementHint::explicit_tier(dorvan::MemoryTier::Device)),
              dorvan::MemoryTier::Device);
    auto pinned = device.device_tier(PlacementHint::explicit_tier(dorvan::MemoryTier::HostPinned));
    ASSERT_FALSE(pinned);
    EXPECT_EQ(text_of(pinned.error()), "accelerator allocation failed: WEBGPU cannot guarantee "
                                       "requested memory tier HostPinned; use Device "
                                       "placement");
    // A refused placement creates nothing.
    const std::vector<float> data = {1.0F};
    auto upload =
        device.upload_with_hint<float>(data, PlacementHint::explicit_tier(dorvan::MemoryTier::Hbm));
    ASSERT_FALSE(upload);
    EXPECT_NE(upload.error().text().find("memory tier Hbm"), std::string::npos);
}

TEST(Device, ClonesShareCacheAndPools) {
    const WebGpuDevice& device = test_device();
    WebGpuDevice clone = device;
    EXPECT_EQ(&clone.pipeline_cache(), &device.pipeline_cache());
    EXPECT_EQ(&clone.staging_pool(), &device.staging_pool());
    EXPECT_EQ(&clone.uniform_pool(), &device.uniform_pool());
    EXPECT_EQ(clone.device(), device.device());
    EXPECT_EQ(clone.topology(), device.topology());
}

// A handle built around a bare device has fresh facilities of its own and no adapter data; its
// pool bounds follow from four shards.
TEST(Device, CreateBuildsFreshFacilities) {
    const WebGpuDevice& shared = test_device();
    WebGpuDevice bare =
        WebGpuDevice::create(shared.device_handle(), shared.queue_handle(), shared.events_handle());
    EXPECT_FALSE(bare.adapter_info());
    EXPECT_FALSE(bare.adapter_limits());
    EXPECT_FALSE(bare.topology());
    EXPECT_NE(&bare.pipeline_cache(), &shared.pipeline_cache());
    EXPECT_NE(&bare.staging_pool(), &shared.staging_pool());
    EXPECT_EQ(bare.pipeline_cache().segment_count(), 16U);
    EXPECT_EQ(bare.staging_pool().max_count_per_shard(), 2U);
    EXPECT_EQ(bare.staging_pool().max_bytes_per_shard(), 128ULL << 20);
    EXPECT_EQ(bare.uniform_pool().max_count_per_shard(), 8U);
    EXPECT_EQ(bare.uniform_pool().max_bytes_per_shard(), 256ULL << 10);
}

// A forked child inherits the device's handles but not the driver's threads: it must refuse the
// device before any call that would wait for them, and the parent must not notice.
TEST(Device, ForkedChildRefusesTheInheritedDeviceAtOnce) {
    const WebGpuDevice& device = test_device();
    const std::vector<float> values = {1.0F, 2.0F};
    const WebGpuBuffer<float> buffer = testing::upload(values);
    const std::string inherited(WebGpuDevice::kInheritedDevice);

    const pid_t child = fork();
    if (child == 0) {
        std::vector<float> back(2);
        auto read = device.stage_and_read<float>(buffer.buffer, 8, 8, back);
        auto fresh = device.alloc_zeroed_with_hint<float>(4, PlacementHint::none());
        auto write = device.write_sub_buffer<float>(buffer, 0, values);
        const bool refused =
            !device.acquired_by_this_process() && !read && !fresh && !write &&
            text_of(read.error()) == "device transfer failed: " + inherited &&
            text_of(fresh.error()) == "accelerator allocation failed: " + inherited &&
            text_of(write.error()) == "device transfer failed: " + inherited;
        _exit(refused ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    bool exited = false;
    for (int waited = 0; waited < 3000 && !exited; ++waited) {
        exited = waitpid(child, &status, WNOHANG) == child;
        if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child waited on its inherited device";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(device.acquired_by_this_process());
    EXPECT_EQ(testing::download(buffer), values);
}

TEST(DriverHold, ForkWaitsForTheCallInFlight) {
    driver::enter();
    driver_hold_test::Forker forker;
    EXPECT_FALSE(forker.forked_within(200ms))
        << "fork went ahead while a thread was inside the driver";
    driver::leave();
    forker.thread.join();
    EXPECT_TRUE(forker.forked.load());
    EXPECT_TRUE(driver_hold_test::exited_cleanly(forker.child))
        << "the child did not find the hold free";
}

// Four threads inside the driver for 1 ms each, started a quarter apart, so that some thread is
// always inside: fork gets in only because new calls wait behind it.
TEST(DriverHold, OverlappingCallsDoNotKeepForkWaiting) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([&stop] {
            while (!stop.load()) {
                driver::enter();
                std::this_thread::sleep_for(1ms);
                driver::leave();
            }
        });
        std::this_thread::sleep_for(250us);
    }
    std::this_thread::sleep_for(20ms);
    driver_hold_test::Forker forker;
    EXPECT_TRUE(forker.forked_within(10s)) << "fork waited behind a stream of new calls";
    stop.store(true);  // lets a starved fork in, so the test ends either way
    forker.thread.join();
    for (std::thread& caller : callers) caller.join();
    EXPECT_TRUE(driver_hold_test::exited_cleanly(forker.child))
        << "the child did not find the hold free";
}

}  // namespace
}  // namespace tarvex_webgpu
