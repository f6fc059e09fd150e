// Compiled with -mavx512f: each entry forwards to the generic kernel over Avx512.
#include "vastro_simd_avx512/entries.hpp"

#include "vastro_simd_avx512/lanes.hpp"
#include "vastro_simd_avx512/lanes_f64.hpp"
#include "vastro_simd_core/kernels/entries.hpp"

namespace vastro_simd_avx512 {

VASTRO_SIMD_DEFINE_ENTRIES(Avx512, avx512f)
VASTRO_SIMD_DEFINE_WIDE_ENTRIES(Avx512F64, 8, avx512f)
VASTRO_SIMD_DEFINE_F64_ENTRIES(Avx512F64, avx512f)

}  // namespace vastro_simd_avx512
