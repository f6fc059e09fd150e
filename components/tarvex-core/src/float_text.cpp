#include "tarvex_core/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarvex_core {

std::string float_text(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0F) return std::signbit(value) ? "-0" : "0";

    // The shortest round-trip digits come in scientific form ("-3.4028235e+38"); they are laid
    // out in plain positional form here, because a fixed-format conversion prints every exact
    // digit of a large value instead of the shortest ones.
    char buffer[32];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const std::size_t e = text.find('e');
    const bool negative = text[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
        if (text[i] != '.') digits += text[i];
    }
    const long exponent = std::strtol(text.c_str() + e + 1, nullptr, 10);

    std::string out = negative ? "-" : "";
    const long point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace tarvex_core
