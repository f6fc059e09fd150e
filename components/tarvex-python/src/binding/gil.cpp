// Threads that CPython ends while the interpreter is finalising.
//
// Once finalisation has begun, CPython ends any other thread that asks for the interpreter lock,
// at any point of its wait, by unwinding its stack (pthread_exit). That happens where a call of
// this layer takes the lock back after device work, and also inside a call that runs Python
// code (a `__float__` during a conversion), whose evaluation loop may hand the lock around.
// Checking for finalisation before asking is a race: it may begin while the thread waits. The
// unwind would meet this layer's noexcept frames (the lock guard's destructor, the entry
// adapters), which terminates the process, and would let destructors touch Python objects
// without the lock. So the unwind is caught: right around the lock request after device work,
// before any of our frames is left, and in the entry adapters for the rest, with references
// left alone on the way (ended_by_finalisation). The thread then parks for good, holding
// neither the lock nor anything else of the interpreter's, as it would if it were still
// waiting, and the process exits around it. A forced unwind may be caught only by a handler
// that never ends (ending it unrethrown aborts), and these never do.
#include "tarvex_python/binding/gil.hpp"

#include <cxxabi.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python::binding {

bool ended_by_finalisation() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing() != 0;
#else
    const bool finalizing = _Py_IsFinalizing() != 0;
#endif
    // Finalisation runs on the main thread, whose thread id is the process id.
    return finalizing && gettid() != getpid();
}

void park_thread_ended_by_interpreter() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void reacquire_interpreter_lock(PyThreadState* state) {
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
        park_thread_ended_by_interpreter();
    }
}

}  // namespace tarvex_python::binding
