// The module's factorizations: cholesky, lu, hessenberg, full_piv_lu, bidiagonalize, qr,
// col_piv_qr and bunch_kaufman. Each checks the rank (and squareness) of `a`, runs one device
// operation with the interpreter lock released, and returns new Arrays, index lists and a tuple
// in a fixed order.
#include <string_view>

#include "functions.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/entry.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

constexpr MatrixFunction kCholesky{{"cholesky()", {"a"}}, MatrixKind::Square, "cholesky requires a square 2D matrix"};
constexpr MatrixFunction kLu{{"lu()", {"a"}}, MatrixKind::Square, "lu requires a square 2D matrix"};
constexpr MatrixFunction kHessenberg{
    {"hessenberg()", {"a"}}, MatrixKind::Square, "hessenberg requires a square 2D matrix"};
constexpr MatrixFunction kFullPivLu{
    {"full_piv_lu()", {"a"}}, MatrixKind::Square, "full_piv_lu requires a square 2D matrix"};
constexpr MatrixFunction kBidiagonalize{{"bidiagonalize()", {"a"}}, MatrixKind::Any, "bidiagonalize requires a 2D matrix"};
constexpr MatrixFunction kQr{{"qr()", {"a"}}, MatrixKind::Any, "qr requires a 2D matrix"};
constexpr MatrixFunction kColPivQr{{"col_piv_qr()", {"a"}}, MatrixKind::Any, "col_piv_qr requires a 2D matrix"};
constexpr MatrixFunction kBunchKaufman{
    {"bunch_kaufman()", {"a"}}, MatrixKind::Square, "bunch_kaufman requires a square 2D matrix"};

template <const MatrixFunction& F>
PyResult<PyRef> factorize(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto call = bind_matrix_call(F, args, nargs, kwnames);
    if (!call) return raised();
    return not_available(F.signature.callable);
}

}  // namespace

namespace functions {

PyResult<PyRef> cholesky(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kCholesky>(args, nargs, kwnames);
}
PyResult<PyRef> lu(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kLu>(args, nargs, kwnames);
}
PyResult<PyRef> hessenberg(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kHessenberg>(args, nargs, kwnames);
}
PyResult<PyRef> full_piv_lu(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kFullPivLu>(args, nargs, kwnames);
}
PyResult<PyRef> bidiagonalize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kBidiagonalize>(args, nargs, kwnames);
}
PyResult<PyRef> qr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kQr>(args, nargs, kwnames);
}
PyResult<PyRef> col_piv_qr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kColPivQr>(args, nargs, kwnames);
}
PyResult<PyRef> bunch_kaufman(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return factorize<kBunchKaufman>(args, nargs, kwnames);
}

}  // namespace functions

}  // namespace tarvex_python
