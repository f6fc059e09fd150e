/*
 * Renders a TarvexError as one line of text, a fixed prefix for its kind followed by the data it
 * carries, and gives planning code integer narrowings that fail instead of wrapping. A narrowing
 * failure is a dispatch error naming the caller's label and the rejected value.
 */
#include "tarvex_core/error.hpp"

#include "base/text.hpp"
#include "tarvex_core/planning.hpp"

namespace tarvex_core {

std::string to_string(const TarvexError& error) {
    using Kind = TarvexError::Kind;
    using base::cat;
    switch (error.kind()) {
        case Kind::NoAdapter:
            return cat("no compatible accelerator adapter available: ", error.text());
        case Kind::DeviceCreation: return cat("accelerator device creation failed: ", error.text());
        case Kind::Allocation: return cat("accelerator allocation failed: ", error.text());
        case Kind::LengthMismatch:
            return cat("host length ", error.host(), " does not match device buffer length ",
                       error.device());
        case Kind::Dispatch: return cat("kernel dispatch failed: ", error.text());
        case Kind::InvalidConfiguration: return cat("invalid configuration: ", error.text());
        case Kind::Transfer: return cat("device transfer failed: ", error.text());
    }
    // Reached only when kind() matches none of the cases; leaving out a default label lets the
    // compiler warn about a kind without a case.
    return error.text();
}

namespace planning {

TarvexError map_layout_err(omnar::OmnarError error) {
    return TarvexError::dispatch(base::cat("layout rejected: ", omnar::to_string(error)));
}

Result<std::int32_t> to_i32(std::int64_t value, std::string_view label) {
    // Both limits are inclusive: 2147483647 passes and 2147483648 is refused before the cast could
    // change its value.
    if (value < INT32_MIN || value > INT32_MAX)
        return dispatch_error(base::cat(label, " ", value, " exceeds i32 range"));
    return static_cast<std::int32_t>(value);
}

Result<std::uint32_t> to_u32(std::uint64_t value, std::string_view label) {
    if (value > UINT32_MAX)
        return dispatch_error(base::cat(label, " ", value, " exceeds u32 range"));
    return static_cast<std::uint32_t>(value);
}

}  // namespace planning

}  // namespace tarvex_core
