// The exit gate: how a thread coming back from device work takes the interpreter lock without
// being ended by a finalising interpreter.
//
// Once the interpreter is finalising, CPython ends any other thread that asks for the lock, by a
// forced unwind that terminates the process when it meets this layer's noexcept frames. Checking
// for finalisation before asking is a race: finalisation may begin while the thread waits for
// the lock. So the gate closes earlier, from an exit handler, which runs while the interpreter
// is intact and before finalisation begins. The handler closes the gate and, with the lock
// released, waits for every thread already past the gate to have taken the lock; from then on a
// thread coming back from device work (other than the exiting one) parks for good before
// asking, as it would if it were still waiting for the lock, and the process exits around it.
#include "tarvex_python/binding/gil.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python::binding {

namespace {

struct ExitGate {
    std::mutex mutex;
    std::condition_variable passed;
    int passing = 0;  // threads past the gate that do not hold the interpreter lock yet
    bool closed = false;
    std::thread::id exiting_thread;  // the thread that runs the finalisation, never parked
};

ExitGate& gate() {
    static auto* exit_gate = new ExitGate;  // leaked: used until the very end of the process
    return *exit_gate;
}

[[noreturn]] void park_for_good() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// The exit handler (called by `atexit` with the lock held).
PyObject* close_exit_gate(PyObject* /*module*/, PyObject* /*unused*/) noexcept {
    ExitGate& exit_gate = gate();
    PyThreadState* state = PyEval_SaveThread();
    {
        std::unique_lock lock(exit_gate.mutex);
        exit_gate.closed = true;
        exit_gate.exiting_thread = std::this_thread::get_id();
        exit_gate.passed.wait(lock, [&] { return exit_gate.passing == 0; });
    }
    PyEval_RestoreThread(state);
    Py_RETURN_NONE;
}

PyMethodDef close_exit_gate_definition = {"_close_exit_gate", &close_exit_gate, METH_NOARGS, nullptr};

// A forked child has only the forking thread: threads that were past the gate in the parent are
// not in it. The gate is held across the fork so that the child finds it in a known state.
void lock_before_fork() { gate().mutex.lock(); }
void unlock_in_parent() { gate().mutex.unlock(); }
void reset_in_child() {
    ExitGate& exit_gate = gate();
    exit_gate.passing = 0;
    exit_gate.closed = false;
    exit_gate.mutex.unlock();
}

}  // namespace

void reacquire_interpreter_lock(PyThreadState* state) {
    ExitGate& exit_gate = gate();
    {
        std::unique_lock lock(exit_gate.mutex);
        if (exit_gate.closed && std::this_thread::get_id() != exit_gate.exiting_thread) {
            lock.unlock();
            park_for_good();
        }
        ++exit_gate.passing;
    }
    PyEval_RestoreThread(state);
    std::lock_guard lock(exit_gate.mutex);
    if (--exit_gate.passing == 0) exit_gate.passed.notify_all();
}

PyResult<void> close_exit_gate_at_exit() {
    static bool registered = false;  // once per process; guarded by the interpreter lock
    if (registered) return {};
    PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return raised();
    PyRef handler = PyRef::steal(PyCFunction_New(&close_exit_gate_definition, nullptr));
    if (!handler) return raised();
    PyRef done = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", handler.get()));
    if (!done) return raised();
    pthread_atfork(&lock_before_fork, &unlock_in_parent, &reset_in_child);
    registered = true;
    return {};
}

}  // namespace tarvex_python::binding
