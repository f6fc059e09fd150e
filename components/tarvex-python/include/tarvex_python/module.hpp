// The module body: the single execution step of pytarvex's multi-phase initialisation.
#pragma once

#include <Python.h>

#include <span>

#include "tarvex_python/binding/rows.hpp"

namespace tarvex_python {

// Adds the classes Device, Array and SparseMatrix, then the module functions, each appended to
// `__all__` as it is added. Returns 0, or -1 with the first failure's exception set.
int exec_module(PyObject* module) noexcept;

// The module functions in `__all__` order: the module's table (table.cpp) holds them. CPython
// keeps pointers to the rows in the function objects, so the rows live as long as the process.
std::span<binding::FunctionRow> module_functions();

}  // namespace tarvex_python
