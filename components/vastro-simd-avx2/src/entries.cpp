// Compiled with -mavx2 -mfma: each entry forwards to the generic kernel over Avx2.
#include "vastro_simd_avx2/entries.hpp"

#include "vastro_simd_avx2/lanes.hpp"
#include "vastro_simd_avx2/lanes_f64.hpp"
#include "vastro_simd_core/kernels/entries.hpp"

namespace vastro_simd_avx2 {

VASTRO_SIMD_DEFINE_ENTRIES(Avx2, avx2_fma)
VASTRO_SIMD_DEFINE_WIDE_ENTRIES(Avx2F64, 4, avx2_fma)
VASTRO_SIMD_DEFINE_F64_ENTRIES(Avx2F64, avx2_fma)

}  // namespace vastro_simd_avx2
