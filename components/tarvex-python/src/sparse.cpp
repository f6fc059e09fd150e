// The class `SparseMatrix`, a CSR matrix of float32 on a device, made only from a dense 2-D
// Array; and the module functions spmv, spmv_many and spmm, which multiply one with a dense Array.
//
// The class has no constructor (calling it raises "cannot create 'builtins.SparseMatrix'
// instances"). The products run on the matrix's device; the dense operand must come from it too.
#include "functions.hpp"
#include "tarvex_python/array.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/classes.hpp"
#include "tarvex_python/binding/entry.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

struct PyCsrMatrix {
    static constexpr ClassId class_id = ClassId::SparseMatrix;
};

constexpr Signature<1> kFromDense{"SparseMatrix.from_dense()", {"arr"}};

PyResult<PyRef> from_dense(PyObject* /*unused*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto bound = bind(kFromDense, args, nargs, kwnames);
    if (!bound) return raised();
    auto arr = bound->convert(0, to_instance<PyArray>);
    if (!arr) return raised();
    if ((*arr)->shape.size() != 2) {
        return raise(PyExc_ValueError, "SparseMatrix can only be constructed from a 2D array");
    }
    if (!row_major_layout<2>((*arr)->shape)) return raised();
    return not_available(kFromDense.callable);
}

const PyMethodDef methods[] = {
    static_method<from_dense>("from_dense",
                              "from_dense(arr)\n--\n\nCreate a SparseMatrix from a dense PyArray on the GPU."),
};

const RegisterClass sparse_matrix_class(ClassId::SparseMatrix, {
    .type_name = "builtins.SparseMatrix",
    .doc = "Python wrapper around a GPU-resident CSR matrix.",
    .basic_size = instance_size<PyCsrMatrix>(),
    .dealloc = &dealloc_instance<PyCsrMatrix>,
    .intrinsic_properties = {},
});
const RegisterMethodTable sparse_table(ClassId::SparseMatrix, {.methods = methods, .properties = {}, .slots = {}});

// A product's operands: the matrix `a`, then the dense Array, each converted and borrowed.
struct Product {
    Shared<PyCsrMatrix> a;
    Shared<PyArray> dense;
};

PyResult<Product> bind_product(const Signature<2>& signature, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    auto bound = bind(signature, args, nargs, kwnames);
    if (!bound) return raised();
    auto a = bound->convert(0, to_instance<PyCsrMatrix>);
    if (!a) return raised();
    auto dense = bound->convert(1, to_instance<PyArray>);
    if (!dense) return raised();
    return Product{std::move(*a), std::move(*dense)};
}

constexpr Signature<2> kSpmv{"spmv()", {"a", "x"}};
constexpr Signature<2> kSpmvMany{"spmv_many()", {"a", "x_batch"}};
constexpr Signature<2> kSpmm{"spmm()", {"a", "b"}};

// spmm and spmv_many: the same product with a 2-D right-hand side, refused with `refusal`.
PyResult<PyRef> matrix_product(const Signature<2>& signature, std::string_view refusal, PyObject* const* args,
                               Py_ssize_t nargs, PyObject* kwnames) {
    auto operands = bind_product(signature, args, nargs, kwnames);
    if (!operands) return raised();
    if (operands->dense->shape.size() != 2) return raise(PyExc_ValueError, refusal);
    if (!row_major_layout<2>(operands->dense->shape)) return raised();
    return not_available(signature.callable);
}

}  // namespace

namespace functions {

PyResult<PyRef> spmv(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    auto operands = bind_product(kSpmv, args, nargs, kwnames);
    if (!operands) return raised();
    return not_available(kSpmv.callable);
}
PyResult<PyRef> spmv_many(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return matrix_product(kSpmvMany, "spmv_many requires a 2D dense matrix of RHS vectors", args, nargs, kwnames);
}
PyResult<PyRef> spmm(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return matrix_product(kSpmm, "spmm requires a 2D dense matrix as the right-hand side", args, nargs, kwnames);
}

}  // namespace functions

}  // namespace tarvex_python
