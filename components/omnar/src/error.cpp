/*
 * Turns an `OmnarError` into text in two styles, one for display and one for debugging. Both visit
 * the variant with one lambda per alternative and assemble the result from small helpers for
 * lists, pairs and numbers. Doubles pass through `chars` and then `tidy_exponent`, which rewrites
 * the exponent style of the standard library. The error is only read, and each call returns a
 * fresh string.
 */
#include "omnar/error.hpp"

#include <charconv>

#include "base/text.hpp"

namespace omnar {

namespace {

// Merges the lambdas' call operators into one overload set, from which `std::visit` picks by
// payload type. Neither visitor has a catch-all lambda, so an alternative added to
// `OmnarError::Variant` fails to compile until both functions handle it.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// std::to_chars writes exponents as "e-01" / "e+00"; the texts here want "e-1" / "e0".
std::string tidy_exponent(std::string text) {
    // Numbers in fixed notation, and also "inf" and "nan", contain no 'e' and pass through
    // unchanged.
    const auto e = text.find('e');
    if (e == std::string::npos) return text;
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
        negative = exponent[0] == '-';
        exponent.erase(0, 1);
    }
    // Only leading zeros are dropped: "1e-05" becomes "1e-5", while "1e+10" becomes "1e10". An
    // exponent made only of zeros has no first digit to find, so "2.5e+00" takes the explicit "0";
    // calling `substr` with npos would throw.
    const auto first = exponent.find_first_not_of('0');
    exponent = first == std::string::npos ? "0" : exponent.substr(first);
    return mantissa + "e" + (negative ? "-" : "") + exponent;
}

// `format` matters only when `use_format` is set; otherwise `to_chars` chooses the shorter of
// fixed and scientific notation. The shortest round-trip text of a double takes at most 24
// characters, so the buffer is large enough. `to_chars` writes no terminator, hence the string is
// built from the pointer range.
std::string chars(double value, std::chars_format format, bool use_format) {
    char buffer[64];
    const auto result = use_format ? std::to_chars(buffer, buffer + sizeof buffer, value, format)
                                   : std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Wraps the text in double quotes and escapes the five characters listed; other bytes, remaining
// control characters included, are copied as they are. Output goes to a separate string, so an
// added backslash is not escaped again.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string list_form(const Dims& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

std::string pair_form(std::pair<std::size_t, std::size_t> values) {
    return base::cat("(", values.first, ", ", values.second, ")");
}

std::string scientific_form(double value) {
    return tidy_exponent(chars(value, std::chars_format::scientific, true));
}

// 0.001 gives "0.001" here but "1e-3" from `scientific_form`, whereas 0.00001 gives "1e-5" from
// both.
std::string shortest_form(double value) { return tidy_exponent(chars(value, {}, false)); }

std::string to_string(const OmnarError& error) {
    return std::visit(
        Overloaded{
            [](const OutOfBounds& e) {
                return base::cat("Index out of bounds: index ", list_form(e.index), ", shape ",
                                 list_form(e.shape));
            },
            [](const IncompatibleSlice& e) {
                return base::cat("Incompatible slice: range ", pair_form(e.range), ", shape ",
                                 list_form(e.shape));
            },
            [](const ShapeMismatch& e) {
                return base::cat("Shape mismatch: lhs ", list_form(e.lhs), ", rhs ",
                                 list_form(e.rhs));
            },
            [](const IncompatibleBroadcast& e) {
                return base::cat("Incompatible broadcast: from ", list_form(e.from), " to ",
                                 list_form(e.to));
            },
            [](const Overflow& e) {
                return base::cat("Arithmetic overflow in layout calculations: ", e.reason);
            },
            [](const StorageError& e) { return base::cat("Storage error: ", e.reason); },
            [](const ConvergenceError& e) {
                return base::cat("Solver did not converge after ", e.max_iters,
                                 " iterations (residual ", scientific_form(e.residual),
                                 ", tolerance ", scientific_form(e.tol), ")");
            },
        },
        error.value());
}

std::string debug_string(const OmnarError& error) {
    return std::visit(Overloaded{
                          [](const OutOfBounds& e) {
                              return base::cat("OutOfBounds { index: ", list_form(e.index),
                                               ", shape: ", list_form(e.shape), " }");
                          },
                          [](const IncompatibleSlice& e) {
                              return base::cat("IncompatibleSlice { range: ", pair_form(e.range),
                                               ", shape: ", list_form(e.shape), " }");
                          },
                          [](const ShapeMismatch& e) {
                              return base::cat("ShapeMismatch { lhs: ", list_form(e.lhs),
                                               ", rhs: ", list_form(e.rhs), " }");
                          },
                          [](const IncompatibleBroadcast& e) {
                              return base::cat("IncompatibleBroadcast { from: ", list_form(e.from),
                                               ", to: ", list_form(e.to), " }");
                          },
                          [](const Overflow& e) {
                              // `quoted` takes a `std::string`, so this C string is converted on
                              // the way in and must be non-null and terminated.
                              return base::cat("Overflow { reason: ", quoted(e.reason), " }");
                          },
                          [](const StorageError& e) {
                              return base::cat("StorageError { reason: ", quoted(e.reason), " }");
                          },
                          [](const ConvergenceError& e) {
                              return base::cat("ConvergenceError { max_iters: ", e.max_iters,
                                               ", residual: ", shortest_form(e.residual),
                                               ", tol: ", shortest_form(e.tol), " }");
                          },
                      },
                      error.value());
}

}  // namespace omnar
