/*
 * Tests the parsing of environment values directly, and the one-time reading of the settings in
 * child processes. Each OptionsFromEnvironment test calls run_scenario, which starts the same
 * binary with a scenario name and a chosen set of variables. In the child, OptionsChild.Scenario
 * makes the first allocation, compares the settings with what that scenario expects and exits with
 * 0 or 1. The parent looks only at that status.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kelvra_arena/pools.hpp"
#include "kelvra_core/options.hpp"
#include "kelvra_decay/decay.hpp"
#include "kelvra_decay/options.hpp"
#include "kelvra_local/alloc.hpp"
#include "kelvra_prof/profiler.hpp"

// Declared outside the unnamed namespace so that it names the C library's variable.
extern char** environ;

namespace {

constexpr const char* probe = "KELVRA_TEST_PROBE_VALUE";

// One text with the result expected from each parser; the two can differ, as "01" reads as 1 but
// is no boolean.
struct EnvCase {
    const char* value;  // null: unset
    std::optional<std::uint64_t> as_unsigned;
    std::optional<bool> as_bool;
};

class EnvValue : public testing::TestWithParam<EnvCase> {
protected:
    // The variable would otherwise stay set for the next case, and the null case relies on finding
    // it unset.
    void TearDown() override { unsetenv(probe); }
};

TEST_P(EnvValue, ParsesExactlyTheDocumentedForms) {
    const auto& c = GetParam();
    if (c.value != nullptr) setenv(probe, c.value, 1);
    EXPECT_EQ(kelvra_decay::parse_env_usize(probe), c.as_unsigned);
    EXPECT_EQ(kelvra_decay::parse_env_bool(probe), c.as_bool);
}

// The neighbours 18446744073709551615 and 18446744073709551616 are the largest 64-bit value and
// the first that overflows. U+00A0 and U+3000 are white space outside ASCII, and the byte FF
// cannot occur in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnvValue,
    testing::Values(
        EnvCase{nullptr, std::nullopt, std::nullopt}, EnvCase{"", std::nullopt, std::nullopt},
        EnvCase{"0", 0, false}, EnvCase{"1", 1, true}, EnvCase{"+12", 12, std::nullopt},
        EnvCase{" 12 ", 12, std::nullopt}, EnvCase{"\t12\n", 12, std::nullopt},
        EnvCase{"\u00A012\u3000", 12, std::nullopt}, EnvCase{"-1", std::nullopt, std::nullopt},
        EnvCase{"1 2", std::nullopt, std::nullopt}, EnvCase{"12abc", std::nullopt, std::nullopt},
        EnvCase{"+", std::nullopt, std::nullopt}, EnvCase{"-", std::nullopt, std::nullopt},
        EnvCase{"18446744073709551615", UINT64_MAX, std::nullopt},
        EnvCase{"18446744073709551616", std::nullopt, std::nullopt},
        // 31 characters are read; the same digits padded to 32 are not.
        EnvCase{"0000000000000000000000000000042", 42, std::nullopt},
        EnvCase{"00000000000000000000000000000042", std::nullopt, std::nullopt},
        EnvCase{"TRUE", std::nullopt, true}, EnvCase{"False", std::nullopt, false},
        EnvCase{" true\n", std::nullopt, true}, EnvCase{"FALSE", std::nullopt, false},
        EnvCase{"yes", std::nullopt, std::nullopt}, EnvCase{"on", std::nullopt, std::nullopt},
        EnvCase{"no", std::nullopt, std::nullopt}, EnvCase{"01", 1, std::nullopt},
        EnvCase{"\xFF", std::nullopt, std::nullopt}));

// --- The one-time read, in a fresh process ---------------------------------------------------
//
// The environment is read once per process, so each scenario re-executes this test binary with
// its variables set and only the child test below selected; the child checks the outcome and
// reports through its exit status.

constexpr const char* scenario_variable = "KELVRA_TEST_SCENARIO";

std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        // comm ends with a newline, which getline drops, so the names compare equal to plain
        // strings.
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

bool has_decay_thread() {
    const auto names = thread_names();
    // The name has 12 characters, within the 15 that Linux keeps, so it is not cut short.
    return std::find(names.begin(), names.end(), "kelvra-decay") != names.end();
}

int run_scenario(const std::string& scenario, const std::map<std::string, std::string>& variables) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        // Settings inherited from the parent are dropped, so the child sees only those the
        // scenario lists.
        if (std::string_view(*e).starts_with("KELVRA_")) continue;
        env.emplace_back(*e);
    }
    env.push_back(std::string(scenario_variable) + "=" + scenario);
    for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only when env is complete; growing it later could move the strings and
    // leave them dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string filter = "--gtest_filter=OptionsChild.Scenario";
    std::string exe = std::filesystem::read_symlink("/proc/self/exe");
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, so a crash cannot pass for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OptionsChild, Scenario) {
    const char* scenario = std::getenv(scenario_variable);
    // A normal run of the binary has no scenario set, so this test skips there and only the child
    // goes on.
    if (scenario == nullptr) GTEST_SKIP() << "runs only in a re-executed child";
    const std::string name = scenario;
    using namespace kelvra_core;

    // The first allocation of the process reads the environment.
    EXPECT_FALSE(kelvra_decay::options_initialised());
    void* first = kelvra_local::allocate(64, 64);
    EXPECT_NE(first, nullptr);
    EXPECT_TRUE(kelvra_decay::options_initialised());
    kelvra_local::deallocate(first);

    if (name == "decay-and-profiler") {
        EXPECT_EQ(MAX_RETAINED_SEGMENTS.load(), 1024u);  // 5000 is capped
        EXPECT_FALSE(ENABLE_HUGEPAGE_HINT.load());
        EXPECT_EQ(PURGE_CADENCE_MS.load(), 250u);
        EXPECT_TRUE(kelvra_decay::SPAWNED.load());
        // No wait is needed: the options are read inside the first allocate call, and
        // init_decay_engine names the thread before it returns.
        EXPECT_TRUE(has_decay_thread());
        // The thread runs passes: within a few periods one is counted.
        const auto passes = [] {
            // A pass is counted in the shard of the node its thread ran on, so the shards are
            // summed.
            std::uint64_t total = 0;
            for (auto& shard : kelvra_arena::WRAPPER_BACKEND_POOLS.clean.shards)
                total += shard.decay_passes.load();
            return total;
        };
        // Waits at most 250 times 20 ms, which is 5 seconds against a period of 250 ms, and stops
        // as soon as a pass is seen.
        for (int wait = 0; wait < 250 && passes() == 0; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_GT(passes(), 0u);
        EXPECT_EQ(kelvra_prof::PROFILING_ACTIVE.load(), 1);
        EXPECT_EQ(kelvra_prof::SAMPLE_INTERVAL.load(), 524288u);
        EXPECT_EQ(kelvra_prof::LEAK_DETECTOR_ACTIVE.load(), 0);
        EXPECT_EQ(kelvra_prof::PROFILING_OR_HOOKS_ACTIVE.load(), 1);
        // The environment is read once: a later change has no effect.
        setenv("KELVRA_MAX_RETAINED_SEGMENTS", "3", 1);
        kelvra_decay::init_options_from_env();
        EXPECT_EQ(MAX_RETAINED_SEGMENTS.load(), 1024u);
    } else if (name == "no-thread") {
        EXPECT_EQ(MAX_RETAINED_SEGMENTS.load(), 12u);
        EXPECT_TRUE(ENABLE_HUGEPAGE_HINT.load());  // "no" is unusable: the default stays
        EXPECT_EQ(PURGE_CADENCE_MS.load(), 0u);
        EXPECT_FALSE(kelvra_decay::SPAWNED.load());
        EXPECT_FALSE(has_decay_thread());
        // The interval alone does not switch the profiler on.
        EXPECT_EQ(kelvra_prof::PROFILING_ACTIVE.load(), 0);
        EXPECT_EQ(kelvra_prof::SAMPLE_INTERVAL.load(), 524288u);
        EXPECT_EQ(kelvra_prof::LEAK_DETECTOR_ACTIVE.load(), 1);
        // The combined flag is on although profiling is off: the leak detector alone sets it.
        EXPECT_EQ(kelvra_prof::PROFILING_OR_HOOKS_ACTIVE.load(), 1);
    } else if (name == "interval") {
        EXPECT_EQ(MAX_RETAINED_SEGMENTS.load(), 0u);
        EXPECT_FALSE(ENABLE_HUGEPAGE_HINT.load());
        EXPECT_EQ(kelvra_prof::SAMPLE_INTERVAL.load(), 4096u);
        EXPECT_EQ(kelvra_prof::PROFILING_ACTIVE.load(), 1);
        // The cadence variable is unset in this scenario, so the default must start no thread
        // either.
        EXPECT_FALSE(has_decay_thread());
    } else {
        FAIL() << "unknown scenario " << name;
    }
    // Exiting here turns failed expectations into the status that run_scenario returns, 1 for a
    // failure.
    std::exit(testing::Test::HasFailure() ? 1 : 0);
}

TEST(OptionsFromEnvironment, DecayThreadAndProfilerFromTheVariables) {
    EXPECT_EQ(run_scenario("decay-and-profiler", {{"KELVRA_MAX_RETAINED_SEGMENTS", "5000"},
                                                  {"KELVRA_ENABLE_HUGEPAGE_HINT", "FALSE"},
                                                  {"KELVRA_PURGE_CADENCE_MS", "250"},
                                                  {"KELVRA_PROF", "true"}}),
              0);
}

TEST(OptionsFromEnvironment, NoCadenceNoThreadAndIntervalAloneIsIgnored) {
    // The leading "+" is accepted, "no" is not a boolean, and the interval is given without
    // KELVRA_PROF, so it must have no effect.
    EXPECT_EQ(run_scenario("no-thread", {{"KELVRA_MAX_RETAINED_SEGMENTS", "+12"},
                                         {"KELVRA_ENABLE_HUGEPAGE_HINT", "no"},
                                         {"KELVRA_PURGE_CADENCE_MS", "0"},
                                         {"KELVRA_PROF_SAMPLE_INTERVAL", "4096"},
                                         {"KELVRA_LEAK_DETECTOR", "1"}}),
              0);
}

TEST(OptionsFromEnvironment, IntervalIsReadWithTheProfiler) {
    // Zero retained segments is a real value, unlike an unset variable, and the spaces around 4096
    // must be trimmed.
    EXPECT_EQ(run_scenario("interval", {{"KELVRA_MAX_RETAINED_SEGMENTS", "0"},
                                        {"KELVRA_ENABLE_HUGEPAGE_HINT", "0"},
                                        {"KELVRA_PROF", "1"},
                                        {"KELVRA_PROF_SAMPLE_INTERVAL", " 4096 "}}),
              0);
}

}  // namespace
