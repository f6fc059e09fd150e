// Matrix functions of an Array: det, matexp, matpow, matrix_rank and pinv, and the module
// functions pinv and matexp, which check with texts of their own and then share the methods'
// device step.
//
// The one numerical choice made here: the rank counts singular values above a tolerance that
// scales with float32's epsilon and the size.
#include <algorithm>
#include <limits>
#include <string_view>

#include "base/expected.hpp"
#include "callables.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/convert.hpp"
#include "tarvex_python/binding/entry.hpp"
#include "tarvex_python/binding/gil.hpp"
#include "tarvex_webgpu/application/linalg/host_matrix_functions.hpp"
#include "tarvex_webgpu/application/linalg/matmul.hpp"
#include "tarvex_webgpu/application/linalg/rank_det.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

// ---- device steps, after the checks ----------------------------------------------------------

// Singular values count towards the rank above max(m, n) * eps(float32) times the largest one,
// NumPy's default for matrix_rank: the rounding a float32 SVD leaves in the singular values of a
// rank-deficient matrix stays below that level, and a genuine singular value above it is kept.
float rank_tolerance(std::size_t rows, std::size_t cols) {
    return static_cast<float>(std::max(rows, cols)) * std::numeric_limits<float>::epsilon();
}

// Runs `operation(device, view)` on the matrix `a`; the result has `shape`.
template <class Operation>
PyResult<PyRef> run_on_matrix(const PyArray& a, omnar::Dims shape, Operation operation) {
    auto layout = TRY(row_major_layout<2>(a.shape));
    return compute_from(a, layout, std::move(shape), operation);
}

PyResult<PyRef> matexp_step(const PyArray& a) {
    return run_on_matrix(a, a.shape, tarvex_webgpu::linalg::matexp);
}

PyResult<PyRef> pinv_step(const PyArray& a) {
    return run_on_matrix(a, {a.shape[1], a.shape[0]}, tarvex_webgpu::linalg::pinv);
}

}  // namespace

namespace callables {

PyResult<PyRef> array_det(PyObject* self) {
    const Shared<PyArray> a(self);
    TRY(require_square(a->shape, "det"));
    return run_on_matrix(*a, {1}, tarvex_webgpu::linalg::determinant);
}

PyResult<PyRef> array_matexp(PyObject* self) {
    const Shared<PyArray> a(self);
    TRY(require_square(a->shape, "matexp"));
    return matexp_step(*a);
}

PyResult<PyRef> array_matpow(PyObject* self, const Arguments<1>& args) {
    const Shared<PyArray> a(self);
    // The exponent is converted before the shape is looked at.
    auto exponent = TRY(args.convert(0, to_u32));
    TRY(require_square(a->shape, "matpow"));
    return run_on_matrix(*a, a->shape, [exponent](const WebGpuDevice& device, DeviceView<2> input) {
        return tarvex_webgpu::linalg::matpow(device, input, exponent);
    });
}

PyResult<PyRef> array_matrix_rank(PyObject* self) {
    const Shared<PyArray> a(self);
    if (a->shape.size() != 2) return raise(PyExc_ValueError, "matrix_rank requires a 2D array");
    auto layout = TRY(row_major_layout<2>(a->shape));
    const BackendDevice device = a->device;
    const BackendBuffer buffer = a->buffer;
    const float tolerance = rank_tolerance(a->shape[0], a->shape[1]);
    auto rank = TRY_MAP(without_interpreter_lock([&] {
                            return on_webgpu_buffer(
                                device.webgpu(), buffer, layout,
                                [tolerance](const WebGpuDevice& webgpu, DeviceView<2> matrix) {
                                    return tarvex_webgpu::linalg::matrix_rank_with_tolerance(
                                        webgpu, matrix, tolerance);
                                });
                        }),
                        raise_error);
    return checked(PyLong_FromUnsignedLongLong(rank));
}

PyResult<PyRef> array_pinv(PyObject* self) {
    const Shared<PyArray> a(self);
    if (a->shape.size() != 2) return raise(PyExc_ValueError, "pinv requires a 2D array");
    return pinv_step(*a);
}

// ---- module functions ------------------------------------------------------------------------

PyResult<PyRef> pinv(PyObject* /*module*/, const Arguments<1>& args) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    if (a->shape.size() != 2) return raise(PyExc_ValueError, "pinv requires a 2D matrix");
    return pinv_step(*a);
}

PyResult<PyRef> matexp(PyObject* /*module*/, const Arguments<1>& args) {
    auto a = TRY(args.convert(0, to_instance<PyArray>));
    const omnar::Dims& shape = a->shape;
    if (shape.size() != 2 || shape[0] != shape[1]) {
        return raise(PyExc_ValueError, "matexp requires a square 2D matrix");
    }
    return matexp_step(*a);
}

}  // namespace callables

}  // namespace tarvex_python
