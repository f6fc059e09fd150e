// Seeded random draws: the xorshift64* generator, its uniform draw, the Marsaglia–Tsang
// ziggurat for the standard normal distribution, and the element fills built on them.
//
// Everything is a pure function of the 64-bit state it is handed, so equal seeds give
// bit-identical arrays on every machine whose libm rounds exp and log alike. The only shared
// object is ZIGGURAT_NORMAL, built once on first use and read without locks afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops::random {

inline constexpr std::uint64_t DEFAULT_SEED = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t OUTPUT_MULTIPLIER = 0x2545F4914F6CDD1Dull;

// The generator needs a non-zero state: seed 0 starts where DEFAULT_SEED does.
constexpr std::uint64_t seed_state(std::uint64_t seed) { return seed == 0 ? DEFAULT_SEED : seed; }

// One xorshift64* step; returns the step's 64-bit output (state × multiplier mod 2^64).
constexpr std::uint64_t step(std::uint64_t& state) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * OUTPUT_MULTIPLIER;
}

// One step; the top 53 bits of its output as a multiple of 2^-53 in [0, 1).
constexpr double uniform(std::uint64_t& state) {
    return static_cast<double>(step(state) >> 11) * 0x1.0p-53;
}

struct ZigguratNormal {
    std::array<std::uint64_t, 128>
        kn{};                      // a layer-i draw below kn[i] in magnitude is accepted at once
    std::array<double, 128> wn{};  // layer scale: value = 32-bit draw × wn[i]
    std::array<double, 128> fn{};  // exp(-x²/2) at the layer edges

    static ZigguratNormal build();

    // A standard normal draw; advances the state by one or more steps.
    static double sample(std::uint64_t& state);
};

// The process-wide tables: `force` builds them once (concurrent first callers wait for the one
// build) and returns them; they are never rebuilt or freed.
struct ZigguratNormalOnce {
    const ZigguratNormal& force() const;
};
inline constexpr ZigguratNormalOnce ZIGGURAT_NORMAL{};

// Fills the array's elements in row-major order from the seed: float(u)·(high − low) + low
// per element, one step each. Refuses a layout that does not fit its storage or repeats an
// element through a zero stride (StorageError "random output layout must not contain
// zero-stride aliasing"). An empty array consumes no draws.
template <std::size_t D>
omnar::Result<void> fill_uniform(omnar::Array<D>& array, std::uint64_t seed, float low, float high);

// The same with float(z)·sd + mean, z a standard normal draw.
template <std::size_t D>
omnar::Result<void> fill_normal(omnar::Array<D>& array, std::uint64_t seed, float mean, float sd);

}  // namespace omnar_ops::random
