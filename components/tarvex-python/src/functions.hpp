// The module functions defined across this library's source files, gathered into the module's
// function table (module.cpp) in the order the module adds them.
#pragma once

#include <Python.h>

#include "tarvex_python/binding/error.hpp"
#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python::functions {

using Impl = binding::PyResult<binding::PyRef>(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                               PyObject* kwnames);

// elementwise.cpp
Impl add, sub, mul, div, pow, exp, log, sin, cos, sqrt, abs, neg;
// reduction.cpp
Impl sum, min, max, mean, norm_l1, norm_l2, norm_max;
// linalg.cpp
Impl matmul, dot, trace;
// matfunc.cpp
Impl matexp, pinv;
// decomposition.cpp
Impl cholesky, lu, hessenberg, full_piv_lu, bidiagonalize, qr, col_piv_qr, bunch_kaufman;
// spectral.cpp
Impl svd, symmetric_eigen, singular_values, schur, eigenvalues;
// sparse.cpp
Impl spmv, spmv_many, spmm;
// random.cpp
Impl uniform_with_seed, normal_with_seed;

}  // namespace tarvex_python::functions
