/*
 * Emits the AVX2 FMA peak probe that kernels.cpp links against.
 */
#include "peak_impl.hpp"
#include "vastro_simd_avx2/lanes.hpp"

INSTANTIATE_PEAK(vastro_simd_avx2::Avx2)
