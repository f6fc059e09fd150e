#include "quellis_sync/concurrent_hash_map.hpp"

#include <random>

namespace quellis_sync {
namespace {

// splitmix64: turns a counter into well-spread, distinct 64-bit words.
std::uint64_t splitmix64(std::uint64_t x) noexcept {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace

std::string debug_string(const SegmentPoisoned& error) {
    return "SegmentPoisoned { segment: " + std::to_string(error.segment) + " }";
}

SipKeys random_sip_keys() {
    // One OS-random seed per process; each hashing state takes the next two words of the
    // stream, so no two states in a process share keys and no run repeats another's.
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(2, std::memory_order_relaxed);
    return {splitmix64(seed + n), splitmix64(seed + n + 1)};
}

}  // namespace quellis_sync
