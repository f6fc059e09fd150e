// The implementations that the module's table (table.cpp) names, by the source file that holds
// them. An implementation with parameters receives them bound, not yet converted; one without
// receives only its receiver (binding/rows.hpp). A family of members that differ only in their
// operation is one class template, instantiated in its source file for each member.
#pragma once

#include <Python.h>

#include "tarvex_core/ops.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/error.hpp"
#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python::callables {

using binding::Arguments;
using binding::PyRef;
using binding::PyResult;
namespace ops = tarvex_core::ops;

// device.cpp
PyResult<PyRef> device_new(PyTypeObject* type, const Arguments<1>& args);
// Returns the constant text "webgpu" without reading the receiver, so the answer is the same for
// each Device.
PyResult<PyRef> device_backend_name(PyObject* self);
// Clears the device's pools first and releases the instance second. The order matters because the
// pools are reached through the payload that the second step gives up.
void device_dealloc(PyObject* self);

// array.cpp
PyResult<PyRef> array_new(PyTypeObject* type, const Arguments<2>& args);
PyResult<PyRef> array_zeros(PyObject* unused, const Arguments<2>& args);
PyResult<PyRef> array_from_numpy(PyObject* unused, const Arguments<2>& args);
PyResult<PyRef> array_reshape(PyObject* self, const Arguments<1>& args);
PyResult<PyRef> array_tolist(PyObject* self);
PyResult<PyRef> array_to_numpy(PyObject* self);
PyResult<PyRef> array_shape(PyObject* self);
PyResult<PyRef> array_len(PyObject* self);

// elementwise.cpp
template <ops::UnaryOp Op>
struct Unary {
    // Clones the receiver's buffer handle with the interpreter lock held, then submits one kernel
    // with it released; the new Array takes the receiver's shape.
    static PyResult<PyRef> method(PyObject* self);
    // Converts its argument to an Array and passes it to `method`, so both forms share one path
    // and a plain number is refused.
    static PyResult<PyRef> function(PyObject* module, const Arguments<1>& args);
};
// The bodies are in elementwise.cpp, so an operation links only if it is explicitly instantiated
// there. A new one also needs its own `member` text, or its TypeError for a wrong operand would
// have an empty message.
template <ops::BinaryOp Op>
struct Binary {
    // Operands arrive in the order written, so the Array may be on either side. For `2 - a` the
    // left operand is the number and the reflected path runs: an element 5 becomes (-5) + 2 = -3.
    static PyResult<PyRef> operator_slot(PyObject* left, PyObject* right);
    // The first argument must be an Array and the second may be an Array or a number. There is no
    // reflected path here: `2 - a` works, but `sub(2, a)` raises.
    static PyResult<PyRef> function(PyObject* module, const Arguments<2>& args);
};
// Python's power slot takes three operands, so the two-operand `operator_slot` can't fill it
// directly. A plain `a ** b` arrives with None as the modulus and is passed on to that slot.
PyResult<PyRef> power_slot(PyObject* left, PyObject* right, PyObject* modulus);

// linalg.cpp
PyResult<PyRef> array_matmul(PyObject* self, const Arguments<1>& args);
PyResult<PyRef> array_dot(PyObject* self, const Arguments<1>& args);
PyResult<PyRef> array_trace(PyObject* self);
PyResult<PyRef> array_kron(PyObject* self, const Arguments<1>& args);
PyResult<PyRef> array_batched_matmul(PyObject* self, const Arguments<1>& args);
PyResult<PyRef> matmul(PyObject* module, const Arguments<2>& args);
PyResult<PyRef> dot(PyObject* module, const Arguments<2>& args);
PyResult<PyRef> trace(PyObject* module, const Arguments<1>& args);

// matfunc.cpp
PyResult<PyRef> array_det(PyObject* self);
PyResult<PyRef> array_matexp(PyObject* self);
PyResult<PyRef> array_matpow(PyObject* self, const Arguments<1>& args);
PyResult<PyRef> array_matrix_rank(PyObject* self);
PyResult<PyRef> array_pinv(PyObject* self);
PyResult<PyRef> matexp(PyObject* module, const Arguments<1>& args);
PyResult<PyRef> pinv(PyObject* module, const Arguments<1>& args);

// reduction.cpp
enum class Reduction { Sum, Min, Max, Mean };
// A scoped enum like Reduction, so Norm::Max and Reduction::Max stay distinct and select different
// templates.
enum class Norm { L1, L2, Max };
template <Reduction Kind>
struct WholeReduction {
    static PyResult<PyRef> method(PyObject* self);
    static PyResult<PyRef> function(PyObject* module, const Arguments<1>& args);
};
template <Reduction Kind>
struct AxisReduction {
    static PyResult<PyRef> method(PyObject* self, const Arguments<1>& args);
};
template <Norm Kind>
struct NormOf {
    static PyResult<PyRef> method(PyObject* self);
    static PyResult<PyRef> function(PyObject* module, const Arguments<1>& args);
};

// scan.cpp
PyResult<PyRef> array_cumsum(PyObject* self, const Arguments<1>& args);

// sparse.cpp
PyResult<PyRef> sparse_from_dense(PyObject* unused, const Arguments<1>& args);
PyResult<PyRef> sparse_to_dense(PyObject* self);
PyResult<PyRef> sparse_shape(PyObject* self);
PyResult<PyRef> sparse_nnz(PyObject* self);
PyResult<PyRef> spmv(PyObject* module, const Arguments<2>& args);
PyResult<PyRef> spmv_many(PyObject* module, const Arguments<2>& args);
PyResult<PyRef> spmm(PyObject* module, const Arguments<2>& args);

// decomposition.cpp
PyResult<PyRef> cholesky(PyObject* module, const Arguments<1>& args);
// Returns (L, U, permutation list). L and U are split on the host from packed factors that are
// already there.
PyResult<PyRef> lu(PyObject* module, const Arguments<1>& args);
// Returns (Q, H), both n x n, with no index list.
PyResult<PyRef> hessenberg(PyObject* module, const Arguments<1>& args);
// Returns (L, U, row permutation, column permutation). Unlike `lu`, it must read the packed
// factors back from the device before splitting them, so it waits for the GPU.
PyResult<PyRef> full_piv_lu(PyObject* module, const Arguments<1>& args);
// Returns (U, B, V) of shapes m x m, m x n and n x n; a 3 x 2 input gives [3, 3], [3, 2] and [2,
// 2].
PyResult<PyRef> bidiagonalize(PyObject* module, const Arguments<1>& args);
// Returns (Q, R) in full form, so Q grows with the square of the row count: a 1000 x 2 input needs
// a Q of 1,000,000 elements.
PyResult<PyRef> qr(PyObject* module, const Arguments<1>& args);
PyResult<PyRef> col_piv_qr(PyObject* module, const Arguments<1>& args);
// Returns (L, D, permutation list), with both matrices n x n.
PyResult<PyRef> bunch_kaufman(PyObject* module, const Arguments<1>& args);

// spectral.cpp
PyResult<PyRef> svd(PyObject* module, const Arguments<1>& args);
PyResult<PyRef> symmetric_eigen(PyObject* module, const Arguments<1>& args);
PyResult<PyRef> singular_values(PyObject* module, const Arguments<1>& args);
PyResult<PyRef> schur(PyObject* module, const Arguments<1>& args);
PyResult<PyRef> eigenvalues(PyObject* module, const Arguments<1>& args);

// random.cpp
PyResult<PyRef> uniform_with_seed(PyObject* module, const Arguments<5>& args);
PyResult<PyRef> normal_with_seed(PyObject* module, const Arguments<5>& args);

}  // namespace tarvex_python::callables
