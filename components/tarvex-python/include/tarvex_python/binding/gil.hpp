// Release of the interpreter lock around device work.
//
// `without_interpreter_lock(work)` releases the lock, runs `work` and takes the lock back on every
// way out, a thrown fatal assertion included. `work` must touch no Python object: it gets only
// C++ values (device and buffer clones, host vectors) that the caller prepared with the lock held.
#pragma once

#include <utility>

#include <Python.h>

namespace tarvex_python::binding {

// Takes the lock back for `state`. When the interpreter is being finalised and this is not the
// finalising thread (a daemon thread finishing its device work after the main thread has left),
// CPython would end the thread with a forced unwind through noexcept C++ frames, which
// terminates the process; the thread parks for good instead, as it would if it were still
// waiting for the lock, and the process exits around it.
void reacquire_interpreter_lock(PyThreadState* state);

class InterpreterLockReleased {
public:
    InterpreterLockReleased() : state_(PyEval_SaveThread()) {}
    ~InterpreterLockReleased() { reacquire_interpreter_lock(state_); }
    InterpreterLockReleased(const InterpreterLockReleased&) = delete;
    InterpreterLockReleased& operator=(const InterpreterLockReleased&) = delete;

private:
    PyThreadState* state_;
};

template <class Work>
decltype(auto) without_interpreter_lock(Work&& work) {
    InterpreterLockReleased released;
    return std::forward<Work>(work)();
}

}  // namespace tarvex_python::binding
