// The allocator's process-wide option values. They hold their defaults until the one-time read
// of the KELVRA_ environment variables sets them, and never change afterwards; readers on any
// thread load them relaxed, because a reader that races the one write may see either value and
// both are valid settings.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelvra_core {

inline constexpr std::uint64_t retained_segments_limit = 1024;

// Segments a clean-pool shard may hold; a shard holding this many takes no more.
inline std::atomic<std::uint64_t> MAX_RETAINED_SEGMENTS{retained_segments_limit};
// Huge-page advice on mappings of 2 MiB or more.
inline std::atomic<bool> ENABLE_HUGEPAGE_HINT{true};
// Period of the decay thread in milliseconds; 0 means no decay thread.
inline std::atomic<std::uint64_t> PURGE_CADENCE_MS{0};

}  // namespace kelvra_core
