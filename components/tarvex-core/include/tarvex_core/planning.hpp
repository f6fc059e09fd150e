// Conversions at the border between host layout arithmetic and GPU uniform records.
#pragma once

#include <cstdint>
#include <string_view>

#include "omnar/error.hpp"
#include "tarvex_core/error.hpp"

namespace tarvex_core::planning {

// Dispatch "layout rejected: <the array error's display text>"; consumes the error.
TarvexError map_layout_err(omnar::OmnarError error);

// Checked narrowing to the 32-bit fields of uniform records; the label names the value.
Result<std::int32_t> to_i32(std::int64_t value, std::string_view label);
Result<std::uint32_t> to_u32(std::uint64_t value, std::string_view label);

}  // namespace tarvex_core::planning
