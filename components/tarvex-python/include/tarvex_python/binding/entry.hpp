// The doors from CPython into this layer: every C callback of the module is one of these
// adapters around an implementation that returns PyResult<PyRef>.
//
// The adapters are the only place where C++ exceptions stop. A fatal assertion (base::fatal)
// becomes the Python FatalAssertion exception; by then every RAII owner of the call, the
// interpreter-lock guard included, has already been unwound, so the lock is held again and
// nothing the call took is left behind. A request for more memory than there is, or than a
// container can address (a sequence whose length claims 2^61 items), is MemoryError, as in
// CPython's own list().
#pragma once

#include <Python.h>
#include <cxxabi.h>

#include <new>
#include <stdexcept>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/error.hpp"
#include "tarvex_python/binding/gil.hpp"
#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python::binding {

// A new reference from a CPython call, or the failure that call left pending.
inline PyResult<PyRef> checked(PyObject* new_reference) {
    if (new_reference == nullptr) return raised();
    return PyRef::steal(new_reference);
}

template <class Call>
PyObject* guarded(Call&& call) noexcept {
    try {
        PyResult<PyRef> result = call();
        return result ? result->release() : nullptr;
    } catch (abi::__forced_unwind&) {
        park_thread_ended_by_interpreter();  // the interpreter is finalising (gil.cpp)
    } catch (const base::FatalAssertion& assertion) {
        raise_fatal_assertion(assertion.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    } catch (const std::exception& failure) {
        raise_fatal_assertion(failure.what());
    } catch (...) {
        raise_fatal_assertion({});
    }
    return nullptr;
}

using NoargsImpl = PyResult<PyRef> (*)(PyObject* self);
using BinaryImpl = PyResult<PyRef> (*)(PyObject* left, PyObject* right);
using TernaryImpl = PyResult<PyRef> (*)(PyObject* left, PyObject* right, PyObject* modulus);

// A function or method with parameters: the arguments are bound to the signature S (CPython's
// texts for a wrong call), then `Impl(self, arguments)` converts and runs.
template <Signature S, auto Impl>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
    return guarded([&]() -> PyResult<PyRef> {
        auto bound = TRY(bind(S, args, nargs, kwnames));
        return Impl(self, bound);
    });
}
// A constructor: the same, from the tuple and dict of `tp_new`.
template <Signature S, auto Impl>
PyObject* new_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded([&]() -> PyResult<PyRef> {
        auto bound = TRY(bind(S, args, kwargs));
        return Impl(type, bound);
    });
}
template <NoargsImpl Impl>
PyObject* noargs_entry(PyObject* self, PyObject* /*unused*/) noexcept {
    return guarded([&] { return Impl(self); });
}
template <NoargsImpl Impl>
PyObject* getter_entry(PyObject* self, void* /*closure*/) noexcept {
    return guarded([&] { return Impl(self); });
}
template <BinaryImpl Impl>
PyObject* binary_entry(PyObject* left, PyObject* right) noexcept {
    return guarded([&] { return Impl(left, right); });
}
template <TernaryImpl Impl>
PyObject* ternary_entry(PyObject* left, PyObject* right, PyObject* modulus) noexcept {
    return guarded([&] { return Impl(left, right, modulus); });
}

}  // namespace tarvex_python::binding
