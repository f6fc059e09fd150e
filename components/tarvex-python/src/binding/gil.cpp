#include "tarvex_python/binding/gil.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace tarvex_python::binding {

namespace {

// True for a thread that the finalising interpreter would end. Finalisation runs on the process's
// main thread (whose Linux thread id is the process id), and that thread must go on with it.
bool thread_ended_by_finalization() {
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing() != 0;
#else
    const bool finalizing = _Py_IsFinalizing() != 0;
#endif
    return finalizing && gettid() != getpid();
}

}  // namespace

void reacquire_interpreter_lock(PyThreadState* state) {
    if (thread_ended_by_finalization()) [[unlikely]] {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    PyEval_RestoreThread(state);
}

}  // namespace tarvex_python::binding
