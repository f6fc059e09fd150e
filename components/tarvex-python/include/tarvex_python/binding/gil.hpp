// Release of the interpreter lock around device work.
//
// `without_interpreter_lock(work)` releases the lock, runs `work` and takes the lock back on every
// way out, a thrown fatal assertion included. `work` must touch no Python object: it gets only
// C++ values (device and buffer clones, host vectors) that the caller prepared with the lock held.
#pragma once

#include <Python.h>

#include <utility>

namespace tarvex_python::binding {

// Takes the lock back for `state`. A thread that CPython ends because the interpreter is
// finalising (a daemon thread finishing its device work after the main thread has left) parks
// for good instead of unwinding through noexcept C++ frames, which would terminate the process.
void reacquire_interpreter_lock(PyThreadState* state);

// Where such a thread parks: called only by a handler of CPython's unwind (abi::__forced_unwind),
// which may swallow it only by never ending. Also used by the entry adapters, for a thread ended
// while Python code runs inside a call (a `__float__` during a conversion).
[[noreturn]] void park_thread_ended_by_interpreter();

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
