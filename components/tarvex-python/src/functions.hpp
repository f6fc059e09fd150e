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

}  // namespace tarvex_python::functions
