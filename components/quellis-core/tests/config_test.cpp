/*
 * Checks the CPU-derived thread counts on fixed inputs, and the constant defaults on the real
 * machine.
 */
#include <gtest/gtest.h>

#include "quellis_core/executor/config.hpp"

namespace {

using quellis_core::ExecutorConfig;

TEST(ExecutorConfig, WorkerAndBlockingCountsFollowTheCpuCount) {
    // The rows sit around the steps of the quarter rule: 7 / 4 is 1, 8 / 4 is 2, and 3 takes the
    // minimum of 1.
    const struct {
        std::optional<std::size_t> cpus;
        std::size_t workers, blocking;
    } cases[] = {
        {std::nullopt, 1, 1}, {1, 1, 1}, {3, 3, 1}, {4, 4, 1}, {7, 7, 1}, {8, 8, 2}, {9, 9, 2},
        {64, 64, 16},
    };
    for (const auto& c : cases) {
        const auto config = ExecutorConfig::defaults_for(c.cpus);
        EXPECT_EQ(config.worker_threads, c.workers) << c.cpus.value_or(0);
        EXPECT_EQ(config.blocking_threads, c.blocking) << c.cpus.value_or(0);
        EXPECT_EQ(config.thread_name_prefix, "quellis-worker");
    }
}

TEST(ExecutorConfig, DefaultsCarryTheTuningValues) {
    const auto config = ExecutorConfig::defaults();
    // The real CPU count varies by machine, so only its lower bound is fixed.
    EXPECT_GE(config.worker_threads, 1u);
    EXPECT_EQ(config.blocking_keep_alive, std::chrono::seconds(300));
    EXPECT_EQ(config.task_timeout, std::chrono::seconds(30));
    EXPECT_EQ(config.steal_batch_budget, 8192u);
    EXPECT_EQ(config.max_stack_bytes, 16777216u);
    EXPECT_TRUE(config.enable_blocking_lane);
}

}  // namespace
