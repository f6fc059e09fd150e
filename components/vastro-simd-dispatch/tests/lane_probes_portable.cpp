/*
 * Emits the lane probes for the portable lane type.
 */
#include "lane_probes_impl.hpp"
#include "vastro_simd_portable/lanes.hpp"

INSTANTIATE_LANE_PROBES(vastro_simd_portable::Scalar)
