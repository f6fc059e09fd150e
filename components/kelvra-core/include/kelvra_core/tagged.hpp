// Tagged words: a 48-bit address in the low bits and a 16-bit count or tag in the high bits, so
// that one compare-and-swap moves a pointer together with its count (remote-free lists) or its
// ABA tag (pool heads). An address at or above 2^48 cannot be represented and is corruption.
#pragma once

#include <cstdint>

namespace kelvra_core {

inline constexpr std::uint64_t tagged_address_mask = (std::uint64_t{1} << 48) - 1;
inline constexpr std::uint64_t address_limit = std::uint64_t{1} << 48;

constexpr std::uint64_t tagged_address(std::uint64_t word) { return word & tagged_address_mask; }
constexpr std::uint64_t tagged_count(std::uint64_t word) { return word >> 48; }

// `address` must be below 2^48 (callers check first); the count wraps modulo 2^16.
constexpr std::uint64_t make_tagged(std::uint64_t address, std::uint64_t count) {
    return address | ((count & 0xFFFF) << 48);
}

}  // namespace kelvra_core
