// The module body: the single execution step of pytarvex's multi-phase initialisation.
#pragma once

#include <Python.h>

namespace tarvex_python {

// Adds the classes Device, Array and SparseMatrix, then the 42 functions, each appended to
// `__all__` as it is added. Returns 0, or -1 with the first failure's exception set.
int exec_module(PyObject* module) noexcept;

}  // namespace tarvex_python
