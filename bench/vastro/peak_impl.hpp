/*
 * Times rounds of twelve independent FMA chains and returns instructions per second; the macro
 * instantiates the template for one lane type.
 */
#pragma once

#include <chrono>

#include "peak.hpp"

namespace vastro_bench {

template <class K>
double fma_instructions_per_second(std::uint64_t iterations) {
    constexpr int kChains = 12;
    typename K::Register acc[kChains];
    for (int c = 0; c < kChains; ++c) acc[c] = K::splat(1.0f + c * 1e-3f);
    // Repeated x * a + b settles near 1e-7 / 1e-6 = 0.1, so long runs neither overflow nor sink
    // into slow denormals.
    const auto a = K::splat(0.999999f);
    const auto b = K::splat(1e-7f);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < iterations; ++i) {
#pragma GCC unroll 12
        for (int c = 0; c < kChains; ++c) acc[c] = K::fmadd(acc[c], a, b);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    float sink[K::lanes];
    // Folding all chains into the sink keeps every one alive.
    for (int c = 1; c < kChains; ++c) acc[0] = K::add(acc[0], acc[c]);
    K::store_unaligned(sink, acc[0]);
    __asm__ volatile("" : : "r"(sink) : "memory");
    return static_cast<double>(iterations) * kChains / seconds;
}

}  // namespace vastro_bench

#define INSTANTIATE_PEAK(K) \
    template double vastro_bench::fma_instructions_per_second<K>(std::uint64_t);
