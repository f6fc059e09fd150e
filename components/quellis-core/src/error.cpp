/*
 * Turns the runtime's error values into text through four constant tables, one per error type,
 * whose rows pair a variant name with a display text. The kind of an error is the row index, so
 * table order must equal enumerator order. `to_string` reads the display column and `debug_string`
 * the variant column, and kinds with a payload add its text. An executor error that wraps a task
 * or scheduler error calls that type's own overload, so nesting resolves one level at a time.
 */
#include "quellis_core/error.hpp"

#include <array>

namespace quellis_core {
namespace {

// Both views point at string literals, which live for the whole program, so a row owns nothing.
struct Names {
    std::string_view variant;
    std::string_view display;
};

// The array size rejects a surplus row at compile time, but a missing row still compiles: later
// rows move up and the last one yields empty texts.
constexpr std::array<Names, 9> kTaskErrorKinds = {{
    {"Io", "I/O error"},
    {"Network", "Network error"},
    {"FileSystem", "File system error"},
    {"PermissionDenied", "Permission denied"},
    {"NotFound", "Resource not found"},
    {"WouldBlock", "Operation would block"},
    {"Interrupted", "Operation interrupted"},
    {"InvalidInput", "Invalid input"},
    {"Other", "Other error"},
}};

// SystemFailure's display is built from its payload.
constexpr std::array<Names, 6> kSchedulerErrors = {{
    {"QueueFull", "Task queue is full"},
    {"QueueEmpty", "Task queue is empty"},
    {"StealFailed", "Work stealing failed"},
    {"InvalidState", "Invalid scheduler state"},
    {"SystemFailure", "System failure: "},
    {"InvalidScheduler", "Invalid scheduler reference"},
}};

// ExecutionFailed's display is built from its payload.
constexpr std::array<Names, 11> kTaskErrors = {{
    {"Cancelled", "Task was cancelled"},
    {"Panicked", "Task panicked during execution"},
    {"Timeout", "Task exceeded execution time limit"},
    {"ResourceExhausted", "Task failed due to resource exhaustion"},
    {"InvalidOperation", "Invalid operation"},
    {"ExecutionFailed", "Task execution failed: "},
    {"ExecutionTimeout", "Task execution timed out"},
    {"ResultNotFound", "Task result not found"},
    {"SpawnFailed", "Task failed to spawn"},
    {"InvalidState", "Task is not in a valid state for the operation"},
    {"AlreadyCompleted", "Task has already completed"},
}};

// Payload-carrying variants append their payload's text.
constexpr std::array<Names, 9> kExecutorErrors = {{
    {"ShuttingDown", "Executor is shutting down"},
    {"AlreadyRunning", "Executor is already running"},
    {"InvalidConfiguration", "Invalid executor configuration"},
    {"ThreadPoolCreationFailed", "Failed to create thread pool"},
    {"SpawnFailed", "Failed to spawn task: "},
    {"ResourceExhausted", "Resource exhausted: "},
    {"PerformanceAnomaly", "Performance anomaly: "},
    {"NoSchedulerAvailable", "No scheduler available"},
    {"SchedulerError", "Scheduler error: "},
}};

// Indexes without a bounds check, so `kind` must be a declared enumerator. The result refers to a
// constant table and outlives the call.
template <std::size_t N, class E>
const Names& names(const std::array<Names, N>& table, E kind) {
    return table[static_cast<std::size_t>(kind)];
}

// A string payload in its debug form: quoted, with quotes and backslashes escaped.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The backslash goes in front of the character it protects, so say "hi" becomes "say
        // \"hi\"". Other characters, line breaks included, pass unchanged.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Expects the payload already in debug form, which lets calls nest: Io becomes
// ExecutionFailed(Io), then SpawnFailed(ExecutionFailed(Io)).
std::string with_payload(std::string_view variant, const std::string& payload_debug) {
    return std::string(variant) + "(" + payload_debug + ")";
}

}  // namespace

std::string to_string(TaskErrorKind kind) {
    return std::string(names(kTaskErrorKinds, kind).display);
}
std::string debug_string(TaskErrorKind kind) {
    return std::string(names(kTaskErrorKinds, kind).variant);
}

std::string to_string(const SchedulerError& error) {
    const auto& n = names(kSchedulerErrors, error.kind());
    // The table text ends in a colon and a space, so the payload follows directly: disk gives
    // "System failure: disk".
    return error.kind() == SchedulerError::Kind::SystemFailure
               ? std::string(n.display) + error.text()
               : std::string(n.display);
}

std::string debug_string(const SchedulerError& error) {
    const auto& n = names(kSchedulerErrors, error.kind());
    return error.kind() == SchedulerError::Kind::SystemFailure
               ? with_payload(n.variant, quoted(error.text()))
               : std::string(n.variant);
}

std::string to_string(const TaskError& error) {
    const auto& n = names(kTaskErrors, error.kind());
    // The payload is itself an enum, so its display comes from its own table: Io gives "Task
    // execution failed: I/O error".
    return error.kind() == TaskError::Kind::ExecutionFailed
               ? std::string(n.display) + to_string(error.failure_kind())
               : std::string(n.display);
}

std::string debug_string(const TaskError& error) {
    const auto& n = names(kTaskErrors, error.kind());
    return error.kind() == TaskError::Kind::ExecutionFailed
               ? with_payload(n.variant, debug_string(error.failure_kind()))
               : std::string(n.variant);
}

std::string to_string(const ExecutorError& error) {
    const std::string display(names(kExecutorErrors, error.kind()).display);
    // The default branch covers kinds whose table text is already complete. A new kind with a
    // payload needs its own case, or its display would stop after the colon.
    switch (error.kind()) {
        case ExecutorError::Kind::SpawnFailed: return display + to_string(error.task_error());
        case ExecutorError::Kind::SchedulerError:
            return display + to_string(error.scheduler_error_value());
        case ExecutorError::Kind::ResourceExhausted:
        case ExecutorError::Kind::PerformanceAnomaly: return display + error.text();
        default: return display;
    }
}

std::string debug_string(const ExecutorError& error) {
    const auto variant = names(kExecutorErrors, error.kind()).variant;
    // Must single out the same kinds as `to_string`. Wrapped errors supply their own debug form
    // unquoted, while free text is quoted so that its end is visible.
    switch (error.kind()) {
        case ExecutorError::Kind::SpawnFailed:
            return with_payload(variant, debug_string(error.task_error()));
        case ExecutorError::Kind::SchedulerError:
            return with_payload(variant, debug_string(error.scheduler_error_value()));
        case ExecutorError::Kind::ResourceExhausted:
        case ExecutorError::Kind::PerformanceAnomaly:
            return with_payload(variant, quoted(error.text()));
        default: return std::string(variant);
    }
}

}  // namespace quellis_core
