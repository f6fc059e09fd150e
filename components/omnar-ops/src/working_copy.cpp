// The shared input rules of the host factorizations.
#include "omnar_ops/working_copy.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/expected.hpp"
#include "base/fatal.hpp"

namespace omnar_ops {

// Turns a matrix view into an owned, contiguous float buffer once its shape and values pass, and
// wraps a result buffer back into a rank-2 array. Bad input comes back as an error value, whereas
// a result that cannot form its array is fatal.
omnar::Result<std::size_t> require_square(const omnar::ArrayView& view) {
    const auto [rows, cols] = view.shape();
    // The second shape reported is rows × rows, so a 2 × 3 view gives [2, 3] against [2, 2].
    if (rows != cols)
        return std::unexpected(omnar::OmnarError(omnar::ShapeMismatch{{rows, cols}, {rows, rows}}));
    return rows;
}

std::vector<float> working_copy(const omnar::ArrayView& view) {
    return std::move(view.to_contiguous()).into_storage();
}

omnar::Result<void> require_finite(std::span<const float> values, std::string_view text) {
    // An empty span passes, as any_of finds nothing in it.
    if (std::any_of(values.begin(), values.end(), is_non_finite))
        return omnar::storage_error(std::string(text));
    return {};
}

omnar::Result<SquareCopy> square_working_copy(const omnar::ArrayView& view,
                                              std::string_view non_finite_text) {
    // The shape is checked first, so a non-square view returns before anything is copied.
    auto order = TRY(require_square(view));
    SquareCopy copy{order, working_copy(view)};
    // The scan reads the contiguous copy, so it needs no stride handling.
    TRY(require_finite(copy.values, non_finite_text));
    return copy;
}

omnar::Array<2> matrix_from_vec(std::size_t rows, std::size_t cols, std::vector<float> values,
                                std::string_view fatal_text) {
    auto array = omnar::Array<2>::from_vec({rows, cols}, std::move(values));
    if (!array) base::fatal(fatal_text, omnar::debug_string(array.error()));
    return std::move(*array);
}

}  // namespace omnar_ops
