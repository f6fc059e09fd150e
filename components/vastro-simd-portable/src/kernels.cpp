/*
 * Compiles the portable kernels, giving the header's declarations their definitions.
 */
#include "vastro_simd_portable/kernels.hpp"

VASTRO_SIMD_PORTABLE_INSTANCES(template)
