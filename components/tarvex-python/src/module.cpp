// The module body and its function table.
//
// Importing the module creates the three classes (once per process) and the function objects,
// and nothing else: no device is acquired, no thread is started and NumPy is not imported.
#include "tarvex_python/module.hpp"

#include <array>
#include <span>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "functions.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/classes.hpp"
#include "tarvex_python/binding/entry.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

// In the order the module adds them; each doc string opens with the text signature. CPython
// keeps pointers to these rows in the function objects, so the table is static and mutable.
std::array functions_table = {
    fastcall_method<functions::add>("add", "add(a, b)\n--\n\n"),
    fastcall_method<functions::sub>("sub", "sub(a, b)\n--\n\n"),
    fastcall_method<functions::mul>("mul", "mul(a, b)\n--\n\n"),
    fastcall_method<functions::div>("div", "div(a, b)\n--\n\n"),
    fastcall_method<functions::pow>("pow", "pow(a, b)\n--\n\n"),
    fastcall_method<functions::exp>("exp", "exp(a)\n--\n\n"),
    fastcall_method<functions::log>("log", "log(a)\n--\n\n"),
    fastcall_method<functions::sin>("sin", "sin(a)\n--\n\n"),
    fastcall_method<functions::cos>("cos", "cos(a)\n--\n\n"),
    fastcall_method<functions::sqrt>("sqrt", "sqrt(a)\n--\n\n"),
    fastcall_method<functions::abs>("abs", "abs(a)\n--\n\n"),
    fastcall_method<functions::neg>("neg", "neg(a)\n--\n\n"),
    fastcall_method<functions::sum>("sum", "sum(a)\n--\n\n"),
    fastcall_method<functions::min>("min", "min(a)\n--\n\n"),
    fastcall_method<functions::max>("max", "max(a)\n--\n\n"),
    fastcall_method<functions::mean>("mean", "mean(a)\n--\n\n"),
    fastcall_method<functions::matmul>("matmul", "matmul(a, b)\n--\n\n"),
    fastcall_method<functions::dot>("dot", "dot(a, b)\n--\n\n"),
    fastcall_method<functions::trace>("trace", "trace(a)\n--\n\n"),
    fastcall_method<functions::norm_l1>("norm_l1", "norm_l1(a)\n--\n\n"),
    fastcall_method<functions::norm_l2>("norm_l2", "norm_l2(a)\n--\n\n"),
    fastcall_method<functions::norm_max>("norm_max", "norm_max(a)\n--\n\n"),
    fastcall_method<functions::cholesky>("cholesky", "cholesky(a)\n--\n\n"),
    fastcall_method<functions::lu>("lu", "lu(a)\n--\n\n"),
    fastcall_method<functions::hessenberg>("hessenberg",
        "hessenberg(a)\n--\n\nHessenberg reduction on the GPU: returns `(Q, H)` with `A = Q H Qᵀ`,\n`H` "
        "upper-Hessenberg, `Q` orthogonal. Mirrors `scipy.linalg.hessenberg`\n(which returns `(H, Q)`)."),
    fastcall_method<functions::full_piv_lu>("full_piv_lu",
        "full_piv_lu(a)\n--\n\nFull-pivoting LU on the GPU: returns `(L, U, row_perm, col_perm)` with\n"
        "`A[row_perm][:, col_perm] = L U`, `L` unit-lower, `U` upper."),
    fastcall_method<functions::bidiagonalize>("bidiagonalize",
        "bidiagonalize(a)\n--\n\nBidiagonalization on the GPU: `A = U B Vᵀ` with `B` upper-bidiagonal,\n"
        "`U`/`V` orthogonal. Returns `(U, B, V)` for `A` of shape `[m, n]`\n(`U: [m, m]`, `B: [m, n]`, `V: [n, n]`)."),
    fastcall_method<functions::qr>("qr", "qr(a)\n--\n\n"),
    fastcall_method<functions::col_piv_qr>("col_piv_qr", "col_piv_qr(a)\n--\n\n"),
    fastcall_method<functions::svd>("svd", "svd(a)\n--\n\n"),
    fastcall_method<functions::symmetric_eigen>("symmetric_eigen", "symmetric_eigen(a)\n--\n\n"),
    fastcall_method<functions::singular_values>("singular_values", "singular_values(a)\n--\n\n"),
    fastcall_method<functions::schur>("schur", "schur(a)\n--\n\n"),
    fastcall_method<functions::bunch_kaufman>("bunch_kaufman", "bunch_kaufman(a)\n--\n\n"),
    fastcall_method<functions::matexp>("matexp", "matexp(a)\n--\n\n"),
    fastcall_method<functions::pinv>("pinv", "pinv(a)\n--\n\n"),
    fastcall_method<functions::eigenvalues>("eigenvalues", "eigenvalues(a)\n--\n\n"),
    fastcall_method<functions::spmv>("spmv", "spmv(a, x)\n--\n\n"),
    fastcall_method<functions::spmv_many>("spmv_many", "spmv_many(a, x_batch)\n--\n\n"),
    fastcall_method<functions::spmm>("spmm", "spmm(a, b)\n--\n\n"),
    fastcall_method<functions::uniform_with_seed>("uniform_with_seed", "uniform_with_seed(shape, low, high, seed, device)\n--\n\n"),
    fastcall_method<functions::normal_with_seed>("normal_with_seed", "normal_with_seed(shape, mean, std_dev, seed, device)\n--\n\n"),
};
static_assert(std::tuple_size_v<decltype(functions_table)> == 42);

// Appends `name` to `__all__` (made on the first addition), then sets the attribute.
PyResult<void> add_name(PyObject* module, PyObject* name, PyObject* value) {
    PyObject* namespace_dict = PyModule_GetDict(module);  // borrowed
    PyObject* all = PyDict_GetItemString(namespace_dict, "__all__");  // borrowed
    if (all == nullptr) {
        PyRef fresh = PyRef::steal(PyList_New(0));
        if (!fresh || PyDict_SetItemString(namespace_dict, "__all__", fresh.get()) < 0) return raised();
        all = fresh.get();  // the module's dict now holds it
    }
    if (!PyList_Check(all) || PyList_Append(all, name) < 0) base::fatal("could not append __name__ to __all__");
    if (PyObject_SetAttr(module, name, value) < 0) return raised();
    return {};
}

PyResult<void> add_class(PyObject* module, ClassId id) {
    PyResult<PyTypeObject*> type = class_type(id);
    if (!type) return raised();
    const std::string_view class_name_text = class_name(id);
    PyRef name = PyRef::steal(PyUnicode_FromStringAndSize(class_name_text.data(), static_cast<Py_ssize_t>(class_name_text.size())));
    if (!name) return raised();
    return add_name(module, name.get(), reinterpret_cast<PyObject*>(*type));
}

PyResult<void> add_function(PyObject* module, PyObject* module_name, PyMethodDef& definition) {
    PyRef function = PyRef::steal(PyCMethod_New(&definition, module, module_name, nullptr));
    if (!function) return raised();
    PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return raised();
    return add_name(module, name.get(), function.get());
}

PyResult<PyRef> run_body(PyObject* module) {
    if (!PyModule_Check(module)) {
        return raise(PyExc_TypeError, "the module body runs only on a module object");
    }
    for (ClassId id : {ClassId::Device, ClassId::Array, ClassId::SparseMatrix}) {
        if (!add_class(module, id)) return raised();
    }
    PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
    if (!module_name) return raised();
    for (PyMethodDef& definition : functions_table) {
        if (!add_function(module, module_name.get(), definition)) return raised();
    }
    return PyRef::borrow(Py_None);
}

}  // namespace

int exec_module(PyObject* module) noexcept {
    PyObject* done = guarded([&] { return run_body(module); });
    if (done == nullptr) return -1;
    Py_DECREF(done);
    return 0;
}

}  // namespace tarvex_python
