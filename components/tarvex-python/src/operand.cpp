// The checks that the array methods and module functions share: ranks, axes, squareness, one
// device for both operands, and the row-major layout handed to the device operations.
#include <string>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "tarvex_python/array.hpp"

namespace tarvex_python {

using namespace binding;

// Turns a shape whose length is known only at run time into a layout of fixed rank D. Callers test
// the rank first, as matrix_call does.
template <std::size_t D>
PyResult<omnar::Layout<D>> row_major_layout(const omnar::Dims& shape) {
    // The copy below relies on this: a shape longer than D would write past the end of extents.
    base::fatal_unless(shape.size() == D, "invariant: layout rank is checked by the caller");
    omnar::Shape<D> extents{};
    std::copy(shape.begin(), shape.end(), extents.begin());
    return TRY_MAP(omnar::Layout<D>::c_contiguous(extents), raise_error);
}
// The template's body is in this source file, so another rank used elsewhere needs its own
// instantiation here.
template PyResult<omnar::Layout<1>> row_major_layout<1>(const omnar::Dims&);
template PyResult<omnar::Layout<2>> row_major_layout<2>(const omnar::Dims&);
template PyResult<omnar::Layout<3>> row_major_layout<3>(const omnar::Dims&);

PyResult<std::array<std::size_t, 2>> require_axis_2d(const omnar::Dims& shape,
                                                     std::string_view name, std::uint64_t axis) {
    if (shape.size() != 2) return raise(PyExc_ValueError, base::cat(name, " requires a 2D array"));
    // Callers index with 1 - axis, as axis_reduce does: for shape [3, 4], axis 0 keeps extent 4,
    // while axis 2 would wrap around.
    if (axis > 1)
        return raise(PyExc_ValueError, base::cat(name, " axis must be 0 or 1, got ", axis));
    return std::array{shape[0], shape[1]};
}

PyResult<std::size_t> require_square(const omnar::Dims& shape, std::string_view name) {
    if (shape.size() != 2) return raise(PyExc_ValueError, base::cat(name, " requires a 2D array"));
    // Reading shape[1] is valid only after the rank test above.
    if (shape[0] != shape[1]) {
        return raise(PyExc_ValueError, base::cat(name, " requires a square matrix, got shape ",
                                                 omnar::list_form(shape)));
    }
    return shape[0];
}

PyResult<void> require_same_device(const PyArray& a, const PyArray& b) {
    if (!a.device.same_device(b.device))
        return raise(PyExc_ValueError, "array operands live on different devices");
    return {};
}

PyResult<MatrixCall> matrix_call(const Arguments<1>& args, MatrixKind accepts,
                                 std::string_view refusal) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    const omnar::Dims& shape = a->shape;
    // The rank test short-circuits the extent reads. A [2, 3] shape is refused only when accepts
    // is Square, with the same text as a wrong rank.
    if (shape.size() != 2 || (accepts == MatrixKind::Square && shape[0] != shape[1])) {
        return raise(PyExc_ValueError, refusal);
    }
    auto layout = TRY(row_major_layout<2>(shape));
    // shape refers into the array that a holds, so a is moved only once the layout is built.
    return MatrixCall{std::move(a), layout};
}

}  // namespace tarvex_python
