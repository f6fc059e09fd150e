// Taking the interpreter lock back after device work, when the interpreter may be finalising.
//
// Once finalisation has begun, CPython ends any other thread that asks for the lock, at any
// point of its wait, by unwinding its stack (pthread_exit). Checking for finalisation first is
// a race: it may begin while the thread waits. The unwind would meet this layer's noexcept
// frames (the lock guard's destructor, the entry adapters), which terminates the process, and
// would run destructors that touch Python objects without the lock. So the unwind is caught
// where it starts, around the request for the lock, before any of our frames is left: the
// thread parks there for good, holding neither the lock nor anything else of the interpreter's,
// as it would if it were still waiting, and the process exits around it. A forced unwind may be
// caught only by a handler that never ends (ending it unrethrown aborts), and this one never
// does.
#include "tarvex_python/binding/gil.hpp"

#include <cxxabi.h>

#include <chrono>
#include <thread>

namespace tarvex_python::binding {

void reacquire_interpreter_lock(PyThreadState* state) {
    try {
        PyEval_RestoreThread(state);
    } catch (abi::__forced_unwind&) {
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

}  // namespace tarvex_python::binding
