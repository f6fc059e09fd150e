// Binding of call arguments to the parameters of a signature, with CPython's own error texts.
//
// Every parameter of this module may be given by position or by keyword under its name; all are
// required except trailing ones that the signature marks optional (only `Device`'s `backend`).
// Binding only places borrowed objects in their slots; converting them is `Arguments::convert`,
// which names the parameter in a "while processing '<name>'" note when the conversion fails.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <Python.h>

#include "tarvex_python/binding/error.hpp"

namespace tarvex_python::binding {

struct SignatureView {
    std::string_view callable;  // "add()" for a function, "Array.zeros()" for a method
    std::span<const std::string_view> params;
    std::size_t required;
};

template <std::size_t N>
struct Signature {
    std::string_view callable;
    std::array<std::string_view, N> params;
    std::size_t required = N;

    SignatureView view() const { return {callable, params, required}; }
};

// "while processing 'data'"
std::string processing_note(std::string_view param);

// Fills `slots` (one per parameter; null where an optional one was omitted) from a vectorcall's
// positional arguments and keyword names, or from a constructor's tuple and dict.
PyResult<void> bind_fastcall(const SignatureView& signature, std::span<PyObject*> slots,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyResult<void> bind_tuple(const SignatureView& signature, std::span<PyObject*> slots,
                          PyObject* args, PyObject* kwargs);

template <std::size_t N>
class Arguments {
public:
    explicit Arguments(const Signature<N>& signature) : signature_(&signature) {}

    PyObject* operator[](std::size_t i) const { return slots_[i]; }
    std::span<PyObject*> slots() { return slots_; }

    // Converts argument i with `convert(PyObject*) -> PyResult<T>`, noting the parameter on failure.
    template <class Convert>
    auto convert(std::size_t i, Convert&& convert) const {
        auto result = convert(slots_[i]);
        if (!result) add_note(processing_note(signature_->params[i]));
        return result;
    }

private:
    const Signature<N>* signature_;
    std::array<PyObject*, N> slots_{};
};

template <std::size_t N>
PyResult<Arguments<N>> bind(const Signature<N>& signature, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
    Arguments<N> bound(signature);
    if (!bind_fastcall(signature.view(), bound.slots(), args, nargs, kwnames)) return raised();
    return bound;
}

template <std::size_t N>
PyResult<Arguments<N>> bind(const Signature<N>& signature, PyObject* args, PyObject* kwargs) {
    Arguments<N> bound(signature);
    if (!bind_tuple(signature.view(), bound.slots(), args, kwargs)) return raised();
    return bound;
}

}  // namespace tarvex_python::binding
