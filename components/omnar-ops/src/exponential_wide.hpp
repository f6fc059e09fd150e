// The exponential with every entry of every step carrying its own binary exponent
// (exponential_wide_kernels.hpp): for the matrices whose powers double cannot carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace omnar_ops::exponential {

// e^A rounded to float, row-major, for the finite row-major n × n `a` and its scaling count s
// (‖A / 2^s‖∞ ≤ 1/2): the same Padé step and the same squarings as in double, every one of them
// run. Fastest on a block upper triangular `a`, whose zeros it skips.
std::vector<float> wide_exponential(std::span<const float> a, std::size_t n, std::uint32_t s);

}  // namespace omnar_ops::exponential
