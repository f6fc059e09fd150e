// The number grammar of the operating system's text files and of the allocator's environment
// variables: decimal unsigned numbers with an optional single leading "+", Unicode white-space
// trimming and a UTF-8 validity check.
//
// These parsers never fail loudly: a text that does not match is simply "no value". They never
// allocate, so the allocator may call them before any heap of its own exists.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace dorvan {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without the Unicode White_Space characters at both ends. `text` must be valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// The next run of non-white-space characters of `rest` (Unicode White_Space separates runs),
// consumed from `rest`; empty when only white space is left. `rest` must be valid UTF-8.
std::string_view next_token(std::string_view& rest);

// A decimal number: an optional single "+", then one or more ASCII digits, fitting in T.
// Anything else (empty text, a lone sign, "-", blanks, other characters, overflow) is no value.
template <std::unsigned_integral T>
constexpr std::optional<T> parse_decimal(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const T digit = static_cast<T>(c - '0');
        if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
        value = static_cast<T>(value * 10 + digit);
    }
    return value;
}

}  // namespace dorvan
