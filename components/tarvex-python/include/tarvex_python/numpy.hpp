// NumPy's C API, loaded on the first call that needs it (importing pytarvex does not import
// NumPy). Include this header, never <numpy/arrayobject.h> directly: all files share one API
// table, filled by `ensure_numpy`.
#pragma once

#define PY_ARRAY_UNIQUE_SYMBOL tarvex_python_numpy_api
#ifndef TARVEX_PYTHON_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <Python.h>
#include <numpy/arrayobject.h>

#include "tarvex_python/binding/error.hpp"

namespace tarvex_python {

// Imports NumPy's C API once (checking its ABI version); afterwards a no-op.
binding::PyResult<void> ensure_numpy();

}  // namespace tarvex_python
