// Element-wise loops run at the widest vector width of the processor, with the same bits as
// plain scalar code.
//
// `lanewise(body)` runs `body` inlined into one of three copies compiled for AVX-512F, for
// AVX2 or for the baseline instruction set, chosen by the same rule as the SIMD kernels. The
// compiler vectorises the loops of each copy for its instruction set. Each element is an
// independent chain of separately rounded float operations (the build never contracts a
// multiply and an add), so every copy, and the scalar order, computes the same bits: loops
// given to `lanewise` must never sum across their own index, which vectorising would reorder.
//
// The body must be a lambda whose callees are inline: `flatten` inlines the whole call tree
// into the chosen copy, and only inlined code takes that copy's instruction set.
#pragma once

#include "vastro_simd_dispatch/features.hpp"

namespace omnar_ops::detail {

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
