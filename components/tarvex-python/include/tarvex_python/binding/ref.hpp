// PyRef: the owner of one strong reference to a Python object.
//
// Every PyObject* that this layer creates or keeps lives in a PyRef, so no path (early return,
// failed conversion, fatal assertion) can leak a reference or drop one twice. A PyRef must only be
// created, copied and destroyed with the interpreter lock held; none has static storage duration,
// because its destructor would run after the interpreter is gone.
#pragma once

#include <Python.h>

#include <utility>

namespace tarvex_python::binding {

// True on a thread other than the main one once the interpreter is finalising. CPython ends
// such a thread by unwinding it, without the lock, when it asks for the lock, also while
// Python code runs inside a call of this layer (gil.cpp); its references are left to the
// exiting process.
bool ended_by_finalisation() noexcept;

class PyRef {
public:
    PyRef() = default;

    // Takes over a new reference handed out by a CPython call (which may be null on failure).
    static PyRef steal(PyObject* object) {
        PyRef owner;
        owner.object_ = object;
        return owner;
    }
    // Takes a new reference to an object somebody else owns.
    static PyRef borrow(PyObject* object) {
        Py_XINCREF(object);
        return steal(object);
    }

    PyRef(const PyRef& other) : object_(other.object_) { Py_XINCREF(object_); }
    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~PyRef() {
        if (object_ != nullptr && !ended_by_finalisation()) Py_DECREF(object_);
    }

    PyObject* get() const { return object_; }
    // Hands the reference to the caller (a CPython slot returning a new reference).
    PyObject* release() { return std::exchange(object_, nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_ = nullptr;
};

}  // namespace tarvex_python::binding
