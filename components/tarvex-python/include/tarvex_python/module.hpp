// The module body: the single execution step of pytarvex's multi-phase initialisation, and how
// the source files contribute the module's functions.
#pragma once

#include <Python.h>

#include <cstddef>
#include <initializer_list>

namespace tarvex_python {

// Adds the classes Device, Array and SparseMatrix, then the 42 functions, each appended to
// `__all__` as it is added. Returns 0, or -1 with the first failure's exception set.
int exec_module(PyObject* module) noexcept;

// A source file adds its module functions (rows built by `binding::function`) with a
// namespace-scope RegisterFunctions object for each run of them that is consecutive in `__all__`;
// `position` is the run's first place among the functions (0 for `add`). The runs of all files
// must cover the places from 0 without a gap or an overlap.
struct RegisterFunctions {
    RegisterFunctions(std::size_t position, std::initializer_list<PyMethodDef> rows);
};

}  // namespace tarvex_python
