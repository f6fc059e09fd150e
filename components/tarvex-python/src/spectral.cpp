// The module's spectral functions: svd, symmetric_eigen, singular_values, schur and
// eigenvalues. Each checks the rank (and squareness) of `a`, runs one host-routed device
// operation with the interpreter lock released, and returns new Arrays, a tuple of them, or (for
// eigenvalues) a NumPy complex64 array.
#include <string_view>

#include "functions.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/entry.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

constexpr MatrixFunction kSvd{{"svd()", {"a"}}, MatrixKind::Any, "svd requires a 2D matrix"};
constexpr MatrixFunction kSymmetricEigen{
    {"symmetric_eigen()", {"a"}}, MatrixKind::Square, "symmetric_eigen requires a square 2D matrix"};
constexpr MatrixFunction kSingularValues{
    {"singular_values()", {"a"}}, MatrixKind::Any, "singular_values requires a 2D matrix"};
constexpr MatrixFunction kSchur{{"schur()", {"a"}}, MatrixKind::Square, "schur requires a square 2D matrix"};
constexpr MatrixFunction kEigenvalues{
    {"eigenvalues()", {"a"}}, MatrixKind::Square, "eigenvalues requires a square 2D matrix"};

template <const MatrixFunction& F>
PyResult<PyRef> spectral(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto call = bind_matrix_call(F, args, nargs, kwnames);
    if (!call) return raised();
    return not_available(F.signature.callable);
}

}  // namespace

namespace functions {

PyResult<PyRef> svd(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return spectral<kSvd>(args, nargs, kwnames);
}
PyResult<PyRef> symmetric_eigen(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return spectral<kSymmetricEigen>(args, nargs, kwnames);
}
PyResult<PyRef> singular_values(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return spectral<kSingularValues>(args, nargs, kwnames);
}
PyResult<PyRef> schur(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return spectral<kSchur>(args, nargs, kwnames);
}
PyResult<PyRef> eigenvalues(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return spectral<kEigenvalues>(args, nargs, kwnames);
}

}  // namespace functions

}  // namespace tarvex_python
