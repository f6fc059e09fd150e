#define TARVEX_PYTHON_NUMPY_API_OWNER
#include "tarvex_python/numpy.hpp"

namespace tarvex_python {

binding::PyResult<void> ensure_numpy() {
    // import_array1 leaves ImportError (or NumPy's ABI-mismatch error) set when it fails.
    if (PyArray_ImportNumPyAPI() < 0) return binding::raised();
    return {};
}

}  // namespace tarvex_python
