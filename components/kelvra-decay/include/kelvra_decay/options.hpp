// The allocator's configuration: six KELVRA_ environment variables, read once per process when
// the first thread heap takes its first slow path. Unset or unusable values leave the defaults.
//
//   KELVRA_MAX_RETAINED_SEGMENTS   unsigned  segments kept per clean-pool shard (at most 1024)
//   KELVRA_ENABLE_HUGEPAGE_HINT    boolean   huge-page advice on large mappings
//   KELVRA_PURGE_CADENCE_MS        unsigned  period of the "kelvra-decay" thread; 0: no thread
//   KELVRA_PROF                    boolean   sampling profiler
//   KELVRA_PROF_SAMPLE_INTERVAL    unsigned  mean bytes between samples (read only with
//   KELVRA_PROF) KELVRA_LEAK_DETECTOR           boolean   record every allocation
//
// A value is usable when it is shorter than 32 bytes and valid UTF-8; it is trimmed of Unicode
// white space; booleans are "1", "0", or "true"/"false" in any ASCII case; unsigned values are an
// optional "+" and decimal digits that fit in 64 bits.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace kelvra_decay {

// Set once, by the one thread that reads the environment.
inline std::atomic<std::uint8_t> OPTIONS_INIT{0};

std::optional<bool> parse_env_bool(const char* name);
std::optional<std::uint64_t> parse_env_usize(const char* name);

// Reads the variables above at most once per process (later calls return at once).
void init_options_from_env();

inline bool options_initialised() { return OPTIONS_INIT.load(std::memory_order_relaxed) != 0; }

}  // namespace kelvra_decay
