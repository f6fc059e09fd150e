// Release of the interpreter lock around device work.
//
// `without_interpreter_lock(work)` releases the lock, runs `work` and takes the lock back on every
// way out, a thrown fatal assertion included. `work` must touch no Python object: it gets only
// C++ values (device and buffer clones, host vectors) that the caller prepared with the lock held.
#pragma once

#include <utility>

#include <Python.h>

#include "tarvex_python/binding/error.hpp"

namespace tarvex_python::binding {

// Takes the lock back for `state`. A thread other than the exiting one that comes back after
// the interpreter has begun to exit parks for good instead (see gil.cpp): CPython would end it
// with a forced unwind through noexcept C++ frames, which terminates the process.
void reacquire_interpreter_lock(PyThreadState* state);

// Registers, once per process, the exit handler that makes the above hold for every timing.
// Called by the module's execution step.
PyResult<void> close_exit_gate_at_exit();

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
