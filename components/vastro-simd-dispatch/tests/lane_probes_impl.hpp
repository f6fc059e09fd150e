// Definitions of the lane probes; include only where the lane type's header may be included.
#pragma once

#include "lane_probes.hpp"

namespace lane_probes {

template <class K>
float sum_reduce(const float* lanes) {
    return K::sum_reduce(K::load_unaligned(lanes));
}

// Only the first count floats of p need be readable, but out receives a whole register.
template <class K>
void masked_load(const float* p, std::size_t count, float fallback, float* out) {
    const auto mask = K::leading_k_mask(count);
    K::store_unaligned(out, K::masked_load_unaligned(p, mask, K::splat(fallback)));
}

// The load of v is unmasked: all L floats must be readable even when count is 0.
template <class K>
void masked_store(float* p, std::size_t count, const float* v) {
    K::masked_store_unaligned(p, K::leading_k_mask(count), K::load_unaligned(v));
}

}  // namespace lane_probes

// Emits the definitions that tests link against; a probe added to the header needs a line here
// too. Use it at global scope, because the names are qualified.
#define INSTANTIATE_LANE_PROBES(K)                                                       \
    template float lane_probes::sum_reduce<K>(const float*);                             \
    template void lane_probes::masked_load<K>(const float*, std::size_t, float, float*); \
    template void lane_probes::masked_store<K>(float*, std::size_t, const float*);
