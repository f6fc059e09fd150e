// Compiles outside the unity build's batches (see CMakeLists.txt): NumPy's header defines the
// API table only where the owner macro precedes its first inclusion.
#define TARVEX_PYTHON_NUMPY_API_OWNER
#include "tarvex_python/numpy.hpp"

namespace tarvex_python {

binding::PyResult<void> ensure_numpy() {
    // NumPy's import_array macros would print a failure and replace it with a generic ImportError
    // (and printing a pending SystemExit ends the process); _import_array leaves the failure
    // itself set: ImportError, RuntimeError for an ABI mismatch, or an interrupt as it came.
    if (PyArray_API == nullptr && _import_array() < 0) return binding::raised();
    return {};
}

}  // namespace tarvex_python
