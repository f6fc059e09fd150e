// Element-wise loops run at the widest vector width of the processor, with the same bits as
// plain scalar code.
//
// `lanewise(body)` runs `body` inlined into one of three copies compiled for AVX-512F, for
// AVX2 or for the baseline instruction set, chosen by the same rule as the SIMD kernels. The
// compiler vectorises the loops of each copy for its instruction set. Each element is an
// independent chain of separately rounded float operations (the build never contracts a
// multiply and an add), so every copy, and the scalar order, computes the same bits. A float sum
// across a loop's own index is left a scalar chain: without fast-math the compiler never
// reorders one.
//
// The body must be a lambda whose callees are inline: `flatten` inlines the whole call tree
// into the chosen copy, and only inlined code takes that copy's instruction set.
#pragma once

#include <bit>
#include <cstdint>

#include "vastro_simd_dispatch/features.hpp"

namespace omnar_ops::detail {

// `yes` where `mask` is all ones, `no` where it is zero. A conditional expression on floats
// would keep a branch in the loop (the compiler may not compute a float operation that the
// branch skips), and a branch stops vectorisation; this selects bit patterns instead.
[[gnu::always_inline]] inline float select_bits(std::uint32_t mask, float yes, float no) {
    return std::bit_cast<float>((std::bit_cast<std::uint32_t>(yes) & mask) |
                                (std::bit_cast<std::uint32_t>(no) & ~mask));
}

// The mask that `select_bits` takes: all ones for true.
[[gnu::always_inline]] inline std::uint32_t mask_of(bool on) {
    return std::uint32_t{0} - static_cast<std::uint32_t>(on);
}

template <class Body>
[[gnu::target("avx512f"), gnu::flatten]] void run_avx512f(Body& body) {
    body();
}

template <class Body>
[[gnu::target("avx2"), gnu::flatten]] void run_avx2(Body& body) {
    body();
}

template <class Body>
[[gnu::flatten]] void run_baseline(Body& body) {
    body();
}

template <class Body>
void lanewise(Body&& body) {
    using vastro_simd_dispatch::Instance;
    switch (vastro_simd_dispatch::select_instance(vastro_simd_dispatch::processor_features())) {
        case Instance::Avx512f: return run_avx512f(body);
        case Instance::Avx2Fma: return run_avx2(body);
        case Instance::Portable: break;
    }
    run_baseline(body);
}

}  // namespace omnar_ops::detail
