// Direct access to one lane implementation's operations, for tests. The probes are templates
// declared here and defined (lane_probes_impl.hpp) only in translation units compiled for the
// lane type's instruction set; tests call them after checking the processor.
#pragma once

#include <cstddef>

namespace vastro_simd_avx2 {
struct Avx2;
}
namespace vastro_simd_avx512 {
struct Avx512;
}
namespace vastro_simd_portable {
struct Scalar;
}

namespace lane_probes {

// sum_reduce of a register loaded from lanes[0..L).
template <class K>
float sum_reduce(const float* lanes);

// out[0..L) = masked_load_unaligned(p, leading_k_mask(count), splat(fallback)).
template <class K>
void masked_load(const float* p, std::size_t count, float fallback, float* out);

// masked_store_unaligned(p, leading_k_mask(count), load of v[0..L)).
template <class K>
void masked_store(float* p, std::size_t count, const float* v);

}  // namespace lane_probes
