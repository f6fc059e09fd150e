// Compiled with the AVX-512 component's flags.
#include "lane_probes_impl.hpp"
#include "vastro_simd_avx512/lanes.hpp"

INSTANTIATE_LANE_PROBES(vastro_simd_avx512::Avx512)
