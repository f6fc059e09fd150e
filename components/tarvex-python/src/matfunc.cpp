// Matrix functions of an Array: det, matexp, matpow, matrix_rank and pinv, and the module
// functions pinv and matexp, which check with texts of their own and then share the methods'
// device step.
//
// The one numerical choice made here: the rank counts singular values above a tolerance that
// scales with float32's epsilon and the size.
#include <algorithm>
#include <limits>
#include <string_view>

#include "functions.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/convert.hpp"
#include "tarvex_python/binding/entry.hpp"
#include "tarvex_python/binding/gil.hpp"
#include "tarvex_webgpu/application/host_routed.hpp"
#include "tarvex_webgpu/application/matmul.hpp"
#include "tarvex_webgpu/application/rank_det.hpp"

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
    auto layout = row_major_layout<2>(a.shape);
    if (!layout) return raised();
    return compute_from(a, *layout, std::move(shape), operation);
}

PyResult<PyRef> matexp_step(const PyArray& a) {
    return run_on_matrix(a, a.shape, tarvex_webgpu::linalg::matexp);
}

PyResult<PyRef> pinv_step(const PyArray& a) {
    return run_on_matrix(a, {a.shape[1], a.shape[0]}, tarvex_webgpu::linalg::pinv);
}

// ---- methods ---------------------------------------------------------------------------------

PyResult<PyRef> det(PyObject* self) {
    const Shared<PyArray> a(self);
    if (!require_square(a->shape, "det")) return raised();
    return run_on_matrix(*a, {1}, tarvex_webgpu::linalg::determinant);
}

PyResult<PyRef> matexp_method(PyObject* self) {
    const Shared<PyArray> a(self);
    if (!require_square(a->shape, "matexp")) return raised();
    return matexp_step(*a);
}

constexpr Signature<1> kMatpow{"Array.matpow()", {"exponent"}};

PyResult<PyRef> matpow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    const Shared<PyArray> a(self);
    auto bound = bind(kMatpow, args, nargs, kwnames);
    if (!bound) return raised();
    // The exponent is converted before the shape is looked at.
    auto exponent = bound->convert(0, to_u32);
    if (!exponent) return raised();
    if (!require_square(a->shape, "matpow")) return raised();
    return run_on_matrix(*a, a->shape,
                         [exponent = *exponent](const WebGpuDevice& device, DeviceView<2> input) {
                             return tarvex_webgpu::linalg::matpow(device, input, exponent);
                         });
}

PyResult<PyRef> matrix_rank(PyObject* self) {
    const Shared<PyArray> a(self);
    if (a->shape.size() != 2) return raise(PyExc_ValueError, "matrix_rank requires a 2D array");
    auto layout = row_major_layout<2>(a->shape);
    if (!layout) return raised();
    const BackendDevice device = a->device;
    const BackendBuffer buffer = a->buffer;
    const float tolerance = rank_tolerance(a->shape[0], a->shape[1]);
    auto rank = without_interpreter_lock([&] {
        return on_webgpu_buffer(device.webgpu(), buffer, *layout,
                                [tolerance](const WebGpuDevice& webgpu, DeviceView<2> matrix) {
                                    return tarvex_webgpu::linalg::matrix_rank_with_tolerance(webgpu, matrix, tolerance);
                                });
    });
    if (!rank) return raise(rank.error());
    return checked(PyLong_FromUnsignedLongLong(*rank));
}

PyResult<PyRef> pinv_method(PyObject* self) {
    const Shared<PyArray> a(self);
    if (a->shape.size() != 2) return raise(PyExc_ValueError, "pinv requires a 2D array");
    return pinv_step(*a);
}

const PyMethodDef methods[] = {
    noargs_method<det>("det", "det($self)\n--\n\nDeterminant of a square matrix (returned as a length-1 array)."),
    noargs_method<matexp_method>("matexp", "matexp($self)\n--\n\nMatrix exponential `expm(A)` of a square matrix."),
    fastcall_method<matpow>("matpow",
                            "matpow($self, exponent)\n--\n\nInteger matrix power `A**exponent` of a square matrix."),
    noargs_method<matrix_rank>(
        "matrix_rank",
        "matrix_rank($self)\n--\n\nNumerical rank of a 2-D matrix (default tolerance), returned as an int."),
    noargs_method<pinv_method>(
        "pinv", "pinv($self)\n--\n\nMoore-Penrose pseudo-inverse of a 2-D matrix (shape `[cols, rows]`)."),
};
const RegisterMethodTable matfunc_table(ClassId::Array, {.methods = methods, .properties = {}, .slots = {}});

constexpr Signature<1> kPinv{"pinv()", {"a"}};
constexpr Signature<1> kMatexp{"matexp()", {"a"}};

}  // namespace

namespace functions {

PyResult<PyRef> pinv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto call = bind_array_call(kPinv, args, nargs, kwnames);
    if (!call) return raised();
    if (call->a->shape.size() != 2) return raise(PyExc_ValueError, "pinv requires a 2D matrix");
    return pinv_step(*call->a);
}

PyResult<PyRef> matexp(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto call = bind_array_call(kMatexp, args, nargs, kwnames);
    if (!call) return raised();
    const omnar::Dims& shape = call->a->shape;
    if (shape.size() != 2 || shape[0] != shape[1]) {
        return raise(PyExc_ValueError, "matexp requires a square 2D matrix");
    }
    return matexp_step(*call->a);
}

}  // namespace functions

}  // namespace tarvex_python
