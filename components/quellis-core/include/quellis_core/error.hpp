// The four error types of the task runtime, with their display texts and debug forms.
//
// `to_string` gives the display text, `debug_string` the variant name with its payload
// ("SpawnFailed(Panicked)", "ResourceExhausted(\"...\")"). The runtime itself produces only
// ThreadPoolCreationFailed, ResourceExhausted (a full admission queue), SpawnFailed(Panicked)
// (a loop body failed) and ShuttingDown; the other variants exist for callers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quellis_core {

// An enumerator's numeric value is its row in the matching name table of error.cpp, so Io reads
// row 0 and Other row 8. Inserting, moving or removing one needs the same change in that table, or
// texts shift to the wrong kind.
enum class TaskErrorKind : std::uint8_t {
    Io,
    Network,
    FileSystem,
    PermissionDenied,
    NotFound,
    WouldBlock,
    Interrupted,
    InvalidInput,
    Other,
};

std::string to_string(TaskErrorKind kind);
std::string debug_string(TaskErrorKind kind);

// A kind and a text, where only `system_failure` takes a text and the other factories leave it
// empty. The constructor is private, so no caller can attach a text to a kind that has none.
class SchedulerError {
public:
    enum class Kind : std::uint8_t {
        QueueFull,
        QueueEmpty,
        StealFailed,
        InvalidState,
        SystemFailure,
        InvalidScheduler
    };

    static SchedulerError queue_full() { return SchedulerError(Kind::QueueFull); }
    static SchedulerError queue_empty() { return SchedulerError(Kind::QueueEmpty); }
    static SchedulerError steal_failed() { return SchedulerError(Kind::StealFailed); }
    static SchedulerError invalid_state() { return SchedulerError(Kind::InvalidState); }
    static SchedulerError system_failure(std::string text) {
        return SchedulerError(Kind::SystemFailure, std::move(text));
    }
    static SchedulerError invalid_scheduler() { return SchedulerError(Kind::InvalidScheduler); }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }  // SystemFailure's payload
    // The defaulted comparison checks both fields; kinds without a payload have empty texts, so
    // there the kind alone decides.
    friend bool operator==(const SchedulerError&, const SchedulerError&) = default;

private:
    explicit SchedulerError(Kind kind, std::string text = {})
        : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

std::string to_string(const SchedulerError& error);
std::string debug_string(const SchedulerError& error);

// A task failure that is cheap to pass by value: two enums and no owned memory, unlike the two
// error classes that hold strings.
class TaskError {
public:
    enum class Kind : std::uint8_t {
        Cancelled,
        Panicked,
        Timeout,
        ResourceExhausted,
        InvalidOperation,
        ExecutionFailed,
        ExecutionTimeout,
        ResultNotFound,
        SpawnFailed,
        InvalidState,
        AlreadyCompleted,
    };

    // Every variant without a payload; ExecutionFailed is built by `execution_failed`.
    static TaskError of(Kind kind) { return TaskError(kind, TaskErrorKind::Other); }
    static TaskError execution_failed(TaskErrorKind kind) {
        return TaskError(Kind::ExecutionFailed, kind);
    }

    Kind kind() const noexcept { return kind_; }
    // Errors made by `of` hold Other as a filler, so check `kind()` first: Cancelled also reports
    // Other here.
    TaskErrorKind failure_kind() const noexcept {
        return failure_kind_;
    }  // ExecutionFailed's payload
    // The failure kind counts only for ExecutionFailed: execution_failed(Io) differs from
    // execution_failed(Network), while two Cancelled errors are equal.
    friend bool operator==(const TaskError& a, const TaskError& b) noexcept {
        return a.kind_ == b.kind_ &&
               (a.kind_ != Kind::ExecutionFailed || a.failure_kind_ == b.failure_kind_);
    }

private:
    TaskError(Kind kind, TaskErrorKind failure_kind) : kind_(kind), failure_kind_(failure_kind) {}
    Kind kind_;
    TaskErrorKind failure_kind_;
};

std::string to_string(const TaskError& error);
std::string debug_string(const TaskError& error);

// One kind with room for three payloads: a text, a TaskError and a SchedulerError. At most one has
// meaning for a given kind, and the others keep their initial values. They are separate members
// and not a union, so reading the wrong one is well defined but returns filler.
class ExecutorError {
public:
    // The enumerator SchedulerError shares its name with the class; the enum is scoped, so the
    // plain name still means the class inside ExecutorError.
    enum class Kind : std::uint8_t {
        ShuttingDown,
        AlreadyRunning,
        InvalidConfiguration,
        ThreadPoolCreationFailed,
        SpawnFailed,
        ResourceExhausted,
        PerformanceAnomaly,
        NoSchedulerAvailable,
        SchedulerError,
    };

    static ExecutorError shutting_down() { return ExecutorError(Kind::ShuttingDown); }
    static ExecutorError already_running() { return ExecutorError(Kind::AlreadyRunning); }
    static ExecutorError invalid_configuration() {
        return ExecutorError(Kind::InvalidConfiguration);
    }
    static ExecutorError thread_pool_creation_failed() {
        return ExecutorError(Kind::ThreadPoolCreationFailed);
    }
    // Overwrites the filler task after construction, because the private constructor takes a text
    // but no TaskError.
    static ExecutorError spawn_failed(TaskError task) {
        ExecutorError e(Kind::SpawnFailed);
        e.task_ = task;
        return e;
    }
    static ExecutorError resource_exhausted(std::string text) {
        return ExecutorError(Kind::ResourceExhausted, std::move(text));
    }
    static ExecutorError performance_anomaly(std::string text) {
        return ExecutorError(Kind::PerformanceAnomaly, std::move(text));
    }
    static ExecutorError no_scheduler_available() {
        return ExecutorError(Kind::NoSchedulerAvailable);
    }
    static ExecutorError scheduler_error(SchedulerError error) {
        ExecutorError e(Kind::SchedulerError);
        e.scheduler_ = std::move(error);
        return e;
    }

    Kind kind() const noexcept { return kind_; }
    const TaskError& task_error() const noexcept { return task_; }  // SpawnFailed's payload
    const SchedulerError& scheduler_error_value() const noexcept {
        return scheduler_;
    }  // SchedulerError's payload
    const std::string& text() const noexcept {
        return text_;
    }  // ResourceExhausted / PerformanceAnomaly
    // Compares only the payload that belongs to the shared kind, so filler values never decide the
    // result.
    friend bool operator==(const ExecutorError& a, const ExecutorError& b) {
        if (a.kind_ != b.kind_) return false;
        switch (a.kind_) {
            case Kind::SpawnFailed: return a.task_ == b.task_;
            case Kind::SchedulerError: return a.scheduler_ == b.scheduler_;
            case Kind::ResourceExhausted:
            case Kind::PerformanceAnomaly: return a.text_ == b.text_;
            default: return true;
        }
    }

private:
    explicit ExecutorError(Kind kind, std::string text = {})
        : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    // TaskError and SchedulerError have no default constructor, so these two members need a
    // starting value; `spawn_failed` and `scheduler_error` overwrite it.
    TaskError task_ = TaskError::of(TaskError::Kind::Panicked);
    SchedulerError scheduler_ = SchedulerError::invalid_state();
};

std::string to_string(const ExecutorError& error);
std::string debug_string(const ExecutorError& error);

}  // namespace quellis_core
