// OmnarError: the closed error type of the array library and the host linear algebra.
//
// A plain tagged value: each variant owns its payload, nothing records a cause chain. The
// display text is what users see (the Python layer raises it as ValueError); the debug form
// appears only inside fatal-assertion messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace omnar {

using Dims = std::vector<std::size_t>;

struct OutOfBounds {
    Dims index;
    Dims shape;
};
struct IncompatibleSlice {
    std::pair<std::size_t, std::size_t> range;
    Dims shape;
};
struct ShapeMismatch {
    Dims lhs;
    Dims rhs;
};
struct IncompatibleBroadcast {
    Dims from;
    Dims to;
};
struct Overflow {
    const char* reason;  // a static text naming the step; never owned
};
struct StorageError {
    std::string reason;  // a finished sentence
};
struct ConvergenceError {
    std::size_t max_iters;
    double residual;
    double tol;
};

class OmnarError {
public:
    using Variant = std::variant<OutOfBounds, IncompatibleSlice, ShapeMismatch,
                                 IncompatibleBroadcast, Overflow, StorageError, ConvergenceError>;

    template <class V>
        requires std::is_constructible_v<Variant, V&&>
    OmnarError(V&& v)
        : value_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant is the point

    OmnarError(OmnarError&&) noexcept = default;
    OmnarError& operator=(OmnarError&&) noexcept = default;
    // Never copied implicitly; `clone` says so where a copy is really wanted.
    OmnarError(const OmnarError&) = delete;
    OmnarError& operator=(const OmnarError&) = delete;
    OmnarError clone() const { return OmnarError(value_, 0); }

    const Variant& value() const { return value_; }
    template <class V>
    const V* get_if() const {
        return std::get_if<V>(&value_);
    }
    std::size_t tag() const { return value_.index(); }

private:
    OmnarError(const Variant& v, int) : value_(v) {}
    Variant value_;
};

template <class T>
using Result = std::expected<T, OmnarError>;

inline std::unexpected<OmnarError> storage_error(std::string reason) {
    return std::unexpected(OmnarError(StorageError{std::move(reason)}));
}
inline std::unexpected<OmnarError> overflow(const char* reason) {
    return std::unexpected(OmnarError(Overflow{reason}));
}

// "Shape mismatch: lhs [2, 3], rhs [3, 3]" and the like.
std::string to_string(const OmnarError& error);
// "ShapeMismatch { lhs: [2, 3], rhs: [3, 3] }": used only inside fatal-assertion messages.
std::string debug_string(const OmnarError& error);

// Shared text forms: "[1, 2, 3]", "(4, 5)", and the shortest round-trip scientific form of a
// double with no '+' and no exponent padding ("1e-1", "2.5e0").
std::string list_form(const Dims& values);
std::string pair_form(std::pair<std::size_t, std::size_t> values);
std::string scientific_form(double value);
std::string shortest_form(double value);

}  // namespace omnar
