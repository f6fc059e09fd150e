// Compiled with the AVX2 component's flags.
#include "lane_probes_impl.hpp"
#include "vastro_simd_avx2/lanes.hpp"

INSTANTIATE_LANE_PROBES(vastro_simd_avx2::Avx2)
