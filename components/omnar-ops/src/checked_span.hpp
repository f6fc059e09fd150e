// Bounds-tested slicing for the host routines: the range [start, start + len) of an operand,
// or a fatal slice-index assertion. Used where a broken internal invariant, not the caller's
// input, would be the cause, so reaching past an operand stops instead of corrupting memory.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/fatal.hpp"
#include "base/text.hpp"

namespace omnar_ops::detail {

// An empty range is valid anywhere: an empty layout may carry any offset.
template <class T>
std::span<T> checked_subspan(std::span<T> operand, std::uint64_t start, std::uint64_t len) {
    if (len == 0) return {};
    std::uint64_t end = 0;
    if (__builtin_add_overflow(start, len, &end) || end > operand.size()) [[unlikely]]
        base::fatal("range end index out of range for slice",
                    base::cat("range starts at ", start, " with length ", len, ", slice length ",
                              operand.size()));
    return operand.subspan(start, len);
}

template <class T>
T& checked_at(std::span<T> operand, std::uint64_t index) {
    if (index >= operand.size()) [[unlikely]]
        base::fatal("index out of bounds",
                    base::cat("the len is ", operand.size(), " but the index is ", index));
    return operand[index];
}

// offset + i·strides[0] + j·strides[1] in wrapping unsigned arithmetic: for a layout that
// passed the storage check and indices inside its shape, the exact in-range element index.
inline std::uint64_t element_index(std::uint64_t offset, const std::array<std::int64_t, 2>& strides,
                                   std::uint64_t i, std::uint64_t j) {
    return offset + i * static_cast<std::uint64_t>(strides[0]) +
           j * static_cast<std::uint64_t>(strides[1]);
}

}  // namespace omnar_ops::detail
