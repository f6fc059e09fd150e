// Names of parameterised cases and of the families' sizes in margin lines: a shape as "40x20", a
// power of ten as "1e19" or "1em30" (GoogleTest allows no '-' in a name).
#pragma once

#include <cmath>
#include <cstddef>
#include <string>

namespace test_support {

inline std::string shape_name(std::size_t rows, std::size_t cols) {
    return std::to_string(rows) + "x" + std::to_string(cols);
}

// The power of ten nearest `scale`.
inline std::string scale_name(double scale) {
    std::string exponent = std::to_string(std::lround(std::log10(scale)));
    if (exponent[0] == '-') exponent = "m" + exponent.substr(1);
    return "1e" + exponent;
}

}  // namespace test_support
