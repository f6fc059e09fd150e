/*
 * Emits the AVX-512 FMA peak probe that kernels.cpp links against.
 */
#include "peak_impl.hpp"
#include "vastro_simd_avx512/lanes.hpp"

INSTANTIATE_PEAK(vastro_simd_avx512::Avx512)
