// The exponential of a matrix whose powers pass 2^500, with the power carried as 2^e·m so that
// no square can overflow: in double while the entries of m stay where double computes their
// products exactly, and in long double, whose 15-bit exponent holds powers whose entries span
// up to about 2^16000, where they do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace omnar_ops::exponential {

// e^A rounded to float, row-major, for the n × n finite row-major `a` and its scaling count s
// (‖A / 2^s‖∞ ≤ 1/2), with every one of the s squarings run. Nothing when the entries of a power
// come to span more than double carries without loss.
std::optional<std::vector<float>> scaled_exponential(std::span<const float> a, std::size_t n,
                                                     std::uint32_t s);

// The same in long double, for every matrix.
std::vector<float> wide_exponential(std::span<const float> a, std::size_t n, std::uint32_t s);

}  // namespace omnar_ops::exponential
