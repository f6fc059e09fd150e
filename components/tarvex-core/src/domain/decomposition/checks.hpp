// What every panel routine checks before it factors: the slice length against its block's shape,
// and that every entry is finite.
#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string_view>

#include "base/text.hpp"
#include "omnar_ops/working_copy.hpp"
#include "tarvex_core/error.hpp"
#include "tarvex_core/float_text.hpp"

namespace tarvex_core::domain::decomposition::detail {

// LengthMismatch (rows * cols, length) unless the slice holds exactly the block. A product past
// the machine word saturates, so it never matches.
inline Result<void> require_block_length(std::size_t length, std::size_t rows, std::size_t cols) {
    std::size_t expected = 0;
    if (__builtin_mul_overflow(rows, cols, &expected))
        expected = std::numeric_limits<std::size_t>::max();
    if (length != expected) return std::unexpected(TarvexError::length_mismatch(expected, length));
    return {};
}

// Dispatch "<what> failed: entry <i> is non-finite (<value>)" for the first such entry.
inline Result<void> require_finite(std::span<const float> block, std::string_view what) {
    for (std::size_t i = 0; i < block.size(); ++i) {
        if (omnar_ops::is_non_finite(block[i])) {
            return dispatch_error(base::cat(what, " failed: entry ", i, " is non-finite (",
                                            float_text(block[i]), ")"));
        }
    }
    return {};
}

}  // namespace tarvex_core::domain::decomposition::detail
