// The operand checks every GPU decomposition runs before it touches the device.
#include <string>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_core/domain/decomposition.hpp"
#include "tarvex_core/planning.hpp"

namespace tarvex_core::domain::decomposition {

namespace {

// Joins the values in order, so {-3, 1} gives "[-3, 1]" and an empty span "[]"; the signed element
// type lets negative strides print as they are.
std::string signed_list(std::span<const std::int64_t> values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(values[i]);
    }
    return out + "]";
}

}  // namespace

Result<std::size_t> validate_square_operand(const omnar::Layout<2>& layout,
                                            std::size_t storage_len) {
    const auto [rows, cols] = layout.shape;
    if (rows != cols) {
        return dispatch_error(base::cat("Decomposition requires a square matrix, got shape [", rows,
                                        ", ", cols, "]"));
    }
    // Returning before the layout check means that a 0 x 0 operand's offset and strides are never
    // tested against the storage; a 0 x 3 operand has already failed the square test.
    if (rows == 0) return std::size_t{0};
    TRY_MAP(layout.validate(storage_len), planning::map_layout_err);
    return rows;
}

// Judges the layout alone: neither squareness nor the storage length is tested here. A transposed
// 3 x 3 view with strides [1, 3] is refused, and so is a row-major one that starts at offset 9.
Result<void> require_dense_operand(std::string_view operation, const omnar::Layout<2>& layout) {
    // The blocked kernels address the matrix as offset-free row-major storage.
    if (layout.offset == 0 && layout.is_c_contiguous()) return {};
    return dispatch_error(
        base::cat(operation,
                  " blocked decomposition requires a dense C-contiguous zero-offset operand; got "
                  "shape ",
                  omnar::list_form(layout.dims()), ", strides ", signed_list(layout.strides),
                  ", offset ", layout.offset,
                  " — materialize the view first (e.g. an identity strided copy into a fresh "
                  "buffer)"));
}

}  // namespace tarvex_core::domain::decomposition
