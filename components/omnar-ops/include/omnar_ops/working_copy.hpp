// The rules every host factorization shares: the square check, the fresh row-major working
// copy, the non-finite test and the rebuild of a result matrix.
//
// A factorization never touches the caller's data: it checks the shape, copies the logical
// matrix into row-major order, rejects any infinity or NaN with a text naming the routine, and
// works on the copy alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "omnar/array.hpp"
#include "omnar/error.hpp"

namespace omnar_ops {

// The order n of a square view, or ShapeMismatch {lhs [rows, cols], rhs [rows, rows]}.
omnar::Result<std::size_t> require_square(const omnar::ArrayView& view);

// The logical matrix of the view as fresh row-major values; never aliases the view.
std::vector<float> working_copy(const omnar::ArrayView& view);

// An infinity or a NaN: every exponent bit set, whatever the sign.
inline bool is_non_finite(float x) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7fffffffu) >= 0x7f800000u;
}

// StorageError `text` when any value is an infinity or a NaN.
omnar::Result<void> require_finite(std::span<const float> values, std::string_view text);

// The three steps together for a routine that needs a square matrix: the order and the
// row-major values, or the ShapeMismatch, or StorageError `non_finite_text`.
struct SquareCopy {
    std::size_t n = 0;
    std::vector<float> values;
};
omnar::Result<SquareCopy> square_working_copy(const omnar::ArrayView& view,
                                              std::string_view non_finite_text);

// The row-major [rows, cols] array over `values`; a length that does not match is the fatal
// assertion `fatal_text` (callers build the lengths, so it cannot happen).
omnar::Array<2> matrix_from_vec(std::size_t rows, std::size_t cols, std::vector<float> values,
                                std::string_view fatal_text);

}  // namespace omnar_ops
