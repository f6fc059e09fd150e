// Runs a test body that could hang or crash in a forked child with a time limit, so that a lost
// wake-up or a livelock fails its test instead of stalling the whole run.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace test_support {

// Long enough for any body under a loaded sanitizer build; a hang still ends the run.
inline constexpr unsigned kChildTimeLimitSeconds = 60;

// How the child ran `body`: "passed", "failed" (a check in the child failed; gtest has printed
// it), "timed out after N s", or "ended by signal S". Call it from a single-threaded moment:
// the child inherits only the calling thread.
template <class Body>
std::string run_in_child(Body body, unsigned seconds = kChildTimeLimitSeconds) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t pid = fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        alarm(seconds);  // SIGALRM ends a child that hangs
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return "wait failed";
    if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "passed" : "failed";
    if (WTERMSIG(status) == SIGALRM) return "timed out after " + std::to_string(seconds) + " s";
    return "ended by signal " + std::to_string(WTERMSIG(status));
}

}  // namespace test_support
