// The machine's vector FMA throughput, measured: fused multiply-adds per second over enough
// independent chains to hide their latency. Defined in a translation unit per instruction set.
#pragma once

#include <cstdint>

namespace vastro_bench {

// Vector FMA instructions retired per second on one core, over `iterations` rounds.
template <class K>
double fma_instructions_per_second(std::uint64_t iterations);

}  // namespace vastro_bench
