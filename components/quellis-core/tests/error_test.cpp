/*
 * Pins down the exact texts and the equality rules of the runtime's error types. Most tests are
 * tables: a row builds an error and lists the expected strings, and a loop compares them. Since
 * the implementation finds texts by enumerator position, covering all kinds of a type reveals a
 * row that is out of order. Kinds with a payload get a sample one, to show how the inner text is
 * joined on.
 */
#include <gtest/gtest.h>

#include "quellis_core/error.hpp"

namespace {

using namespace quellis_core;
using TK = TaskError::Kind;

// Covers the nine kinds, with SpawnFailed and SchedulerError twice: once around a plain variant
// and once around one that has a payload itself, which gives two levels of nesting such as
// SpawnFailed(ExecutionFailed(Io)).
TEST(ExecutorError, DisplayAndDebugOfEveryVariant) {
    const struct {
        ExecutorError error;
        const char* display;
        const char* debug;
    } cases[] = {
        {ExecutorError::shutting_down(), "Executor is shutting down", "ShuttingDown"},
        {ExecutorError::already_running(), "Executor is already running", "AlreadyRunning"},
        {ExecutorError::invalid_configuration(), "Invalid executor configuration",
         "InvalidConfiguration"},
        {ExecutorError::thread_pool_creation_failed(), "Failed to create thread pool",
         "ThreadPoolCreationFailed"},
        {ExecutorError::spawn_failed(TaskError::of(TK::Panicked)),
         "Failed to spawn task: Task panicked during execution", "SpawnFailed(Panicked)"},
        {ExecutorError::resource_exhausted("worker 3 scheduler admission queue is full"),
         "Resource exhausted: worker 3 scheduler admission queue is full",
         "ResourceExhausted(\"worker 3 scheduler admission queue is full\")"},
        {ExecutorError::performance_anomaly("say \"hi\""), "Performance anomaly: say \"hi\"",
         "PerformanceAnomaly(\"say \\\"hi\\\"\")"},
        {ExecutorError::no_scheduler_available(), "No scheduler available", "NoSchedulerAvailable"},
        {ExecutorError::scheduler_error(SchedulerError::system_failure("disk")),
         "Scheduler error: System failure: disk", "SchedulerError(SystemFailure(\"disk\"))"},
        {ExecutorError::scheduler_error(SchedulerError::queue_full()),
         "Scheduler error: Task queue is full", "SchedulerError(QueueFull)"},
        {ExecutorError::spawn_failed(TaskError::execution_failed(TaskErrorKind::Io)),
         "Failed to spawn task: Task execution failed: I/O error",
         "SpawnFailed(ExecutionFailed(Io))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.display);
        // For the payload that contains quotes, the expected literal reads PerformanceAnomaly("say
        // \"hi\"") once its own C++ escapes are removed.
        EXPECT_EQ(debug_string(c.error), c.debug);
    }
}

TEST(TaskError, DisplayOfEveryVariant) {
    // Ten kinds come from `of`; ExecutionFailed uses its own factory because its display includes
    // the failure kind.
    const std::pair<TaskError, const char*> cases[] = {
        {TaskError::of(TK::Cancelled), "Task was cancelled"},
        {TaskError::of(TK::Panicked), "Task panicked during execution"},
        {TaskError::of(TK::Timeout), "Task exceeded execution time limit"},
        {TaskError::of(TK::ResourceExhausted), "Task failed due to resource exhaustion"},
        {TaskError::of(TK::InvalidOperation), "Invalid operation"},
        {TaskError::execution_failed(TaskErrorKind::Other), "Task execution failed: Other error"},
        {TaskError::of(TK::ExecutionTimeout), "Task execution timed out"},
        {TaskError::of(TK::ResultNotFound), "Task result not found"},
        {TaskError::of(TK::SpawnFailed), "Task failed to spawn"},
        {TaskError::of(TK::InvalidState), "Task is not in a valid state for the operation"},
        {TaskError::of(TK::AlreadyCompleted), "Task has already completed"},
    };
    for (const auto& [error, display] : cases) EXPECT_EQ(to_string(error), display);
    // AlreadyCompleted is the last row of its table, so a dropped row anywhere above would leave
    // this text empty.
    EXPECT_EQ(debug_string(TaskError::of(TK::AlreadyCompleted)), "AlreadyCompleted");
}

// Display text and variant name can differ, as "Resource not found" does from NotFound. The table
// checks the display column, and the last line samples the variant column.
TEST(TaskErrorKind, DisplayOfEveryVariant) {
    const std::pair<TaskErrorKind, const char*> cases[] = {
        {TaskErrorKind::Io, "I/O error"},
        {TaskErrorKind::Network, "Network error"},
        {TaskErrorKind::FileSystem, "File system error"},
        {TaskErrorKind::PermissionDenied, "Permission denied"},
        {TaskErrorKind::NotFound, "Resource not found"},
        {TaskErrorKind::WouldBlock, "Operation would block"},
        {TaskErrorKind::Interrupted, "Operation interrupted"},
        {TaskErrorKind::InvalidInput, "Invalid input"},
        {TaskErrorKind::Other, "Other error"},
    };
    for (const auto& [kind, display] : cases) EXPECT_EQ(to_string(kind), display);
    EXPECT_EQ(debug_string(TaskErrorKind::PermissionDenied), "PermissionDenied");
}

// SystemFailure is the one kind here whose output depends on an argument: x is appended to the
// display, and quoted inside parentheses in the debug form.
TEST(SchedulerError, DisplayAndDebugOfEveryVariant) {
    const struct {
        SchedulerError error;
        const char* display;
        const char* debug;
    } cases[] = {
        {SchedulerError::queue_full(), "Task queue is full", "QueueFull"},
        {SchedulerError::queue_empty(), "Task queue is empty", "QueueEmpty"},
        {SchedulerError::steal_failed(), "Work stealing failed", "StealFailed"},
        {SchedulerError::invalid_state(), "Invalid scheduler state", "InvalidState"},
        {SchedulerError::system_failure("x"), "System failure: x", "SystemFailure(\"x\")"},
        {SchedulerError::invalid_scheduler(), "Invalid scheduler reference", "InvalidScheduler"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_string(c.error), c.display);
        EXPECT_EQ(debug_string(c.error), c.debug);
    }
}

// Equality has to look past the kind: two errors of the same kind with different payloads are
// unequal.
TEST(ExecutorError, EqualityComparesPayloads) {
    EXPECT_EQ(ExecutorError::spawn_failed(TaskError::of(TK::Panicked)),
              ExecutorError::spawn_failed(TaskError::of(TK::Panicked)));
    // Both sides are SpawnFailed, so only the inner TaskError can make them differ.
    EXPECT_NE(ExecutorError::spawn_failed(TaskError::of(TK::Panicked)),
              ExecutorError::spawn_failed(TaskError::of(TK::Cancelled)));
    EXPECT_NE(ExecutorError::resource_exhausted("a"), ExecutorError::resource_exhausted("b"));
    // Neither side has a payload, so the comparison ends at the differing kinds.
    EXPECT_NE(ExecutorError::shutting_down(), ExecutorError::already_running());
}

}  // namespace
