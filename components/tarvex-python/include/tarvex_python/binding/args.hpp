// Binding of call arguments to the parameters of a signature, with CPython's own error texts.
//
// Every parameter of this module may be given by position or by keyword under its name; all are
// required except trailing ones that the signature marks optional (only `Device`'s `backend`).
// Binding only places borrowed objects in their slots; converting them is `Arguments::convert`,
// which names the parameter in a "while processing '<name>'" note when the conversion fails.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "tarvex_python/binding/error.hpp"

namespace tarvex_python::binding {

// A name held by value (not by pointer), so that a signature can be a template argument: each
// callable's entry is compiled for its own signature.
struct Name {
    static constexpr std::size_t capacity = 32;  // with the terminating NUL
    char text[capacity]{};
    std::size_t size = 0;

    constexpr Name() = default;
    template <std::size_t K>
        requires(K <= capacity)
    consteval Name(const char (&literal)[K])
        : size(K - 1) {  // NOLINT: a name is written as a literal
        for (std::size_t i = 0; i < size; ++i) text[i] = literal[i];
    }
    constexpr std::string_view view() const { return {text, size}; }
    // "Array.zeros" rather than "zeros". A plain loop: GCC does not evaluate string_view::find
    // on a template argument as a constant under -fsanitize=null.
    constexpr bool qualified() const {
        for (std::size_t i = 0; i < size; ++i)
            if (text[i] == '.') return true;
        return false;
    }
};

// The callable as its errors name it ("add", "Array.zeros", "Array" for the constructor) and its
// parameters in order; the first `required` are required, the rest optional (default None).
template <std::size_t N>
struct Signature {
    Name callable;
    std::array<Name, N> params{};
    std::size_t required = N;

    consteval explicit Signature(Name name)
        requires(N == 0)
        : callable(name) {}
    consteval Signature(Name name, const Name (&names)[N], std::size_t required_count = N)
        : callable(name), required(required_count) {
        for (std::size_t i = 0; i < N; ++i) params[i] = names[i];
    }
};
Signature(Name) -> Signature<0>;
template <std::size_t N>
Signature(Name, const Name (&)[N]) -> Signature<N>;
template <std::size_t N>
Signature(Name, const Name (&)[N], std::size_t) -> Signature<N>;

struct SignatureView {
    std::string_view callable;
    std::span<const Name> params;
    std::size_t required;

    template <std::size_t N>
    SignatureView(const Signature<N>& signature)  // NOLINT: every signature is viewed the same way
        : callable(signature.callable.view()),
          params(signature.params),
          required(signature.required) {}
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
    // The signature outlives the arguments: it is a template argument, an object of static storage.
    explicit Arguments(const Signature<N>& signature) : signature_(&signature) {}

    PyObject* operator[](std::size_t i) const { return slots_[i]; }
    std::span<PyObject*> slots() { return slots_; }

    // Converts argument i with `convert(PyObject*) -> PyResult<T>`, noting the parameter on
    // failure.
    template <class Convert>
    auto convert(std::size_t i, Convert&& convert) const {
        auto result = convert(slots_[i]);
        if (!result) add_note(processing_note(signature_->params[i].view()));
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
    TRY(bind_fastcall(signature, bound.slots(), args, nargs, kwnames));
    return bound;
}

template <std::size_t N>
PyResult<Arguments<N>> bind(const Signature<N>& signature, PyObject* args, PyObject* kwargs) {
    Arguments<N> bound(signature);
    TRY(bind_tuple(signature, bound.slots(), args, kwargs));
    return bound;
}

}  // namespace tarvex_python::binding
