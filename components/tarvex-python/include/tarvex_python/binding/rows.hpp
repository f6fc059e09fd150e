// The rows of the module's table (table.cpp): one row per Python callable, carrying its
// signature (name and parameters), its doc and its implementation, e.g.
//
//     method<Signature{"Array.reshape", {"shape"}}, reshape, "Reshape the array to a new shape.">()
//
// CPython reads a callable's text signature off the front of its doc string
// ("reshape($self, shape)\n--\n\n"); here that text is composed at compile time from the signature
// the binder uses, so inspect.signature shows exactly the names a call binds.
//
// An implementation with parameters receives them bound, not yet converted:
// `PyResult<PyRef> impl(PyObject* self, const Arguments<N>& args)`, where self is the module for
// a module function, the receiver for a method and null for a static method (a constructor gets
// its PyTypeObject*). A method without parameters is `PyResult<PyRef> impl(PyObject* self)`;
// CPython calls it without arguments (METH_NOARGS) and refuses any in its own words.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "tarvex_python/binding/args.hpp"
#include "tarvex_python/binding/classes.hpp"
#include "tarvex_python/binding/entry.hpp"

namespace tarvex_python::binding {

// A doc held by value, so that it can be a template argument.
template <std::size_t N>
struct Text {
    char chars[N]{};

    consteval Text(const char (&literal)[N]) {  // NOLINT: a doc is written as a literal
        for (std::size_t i = 0; i < N; ++i) chars[i] = literal[i];
    }
    constexpr std::string_view view() const { return {chars, N - 1}; }
};

enum class CallableKind { Function, Method, StaticMethod, Constructor };

namespace detail {

// Counts the characters when `out` is null, writes them otherwise: one pass sizes, one fills.
struct TextWriter {
    char* out = nullptr;
    std::size_t size = 0;

    constexpr void put(std::string_view text) {
        for (char c : text) {
            if (out != nullptr) out[size] = c;
            ++size;
        }
    }
};

// A member is shown by its own name ("reshape"), other callables by theirs ("add", "Array").
constexpr std::string_view shown_name(std::string_view callable, CallableKind kind) {
    const bool member = kind == CallableKind::Method || kind == CallableKind::StaticMethod;
    return member ? callable.substr(callable.rfind('.') + 1) : callable;
}

// "name($self, a, b=None)\n--\n\n" and then the doc.
template <std::size_t N>
constexpr void write_doc(TextWriter& writer, const Signature<N>& signature, CallableKind kind,
                         std::string_view doc) {
    writer.put(shown_name(signature.callable.view(), kind));
    writer.put("(");
    if (kind == CallableKind::Method) writer.put(N == 0 ? "$self" : "$self, ");
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) writer.put(", ");
        writer.put(signature.params[i].view());
        if (i >= signature.required) writer.put("=None");
    }
    writer.put(")\n--\n\n");
    writer.put(doc);
}

template <Signature S, CallableKind Kind, Text Doc>
inline constexpr auto doc_with_signature = [] {
    constexpr std::size_t length = [] {
        TextWriter counter;
        write_doc(counter, S, Kind, Doc.view());
        return counter.size;
    }();
    std::array<char, length + 1> text{};  // NUL-terminated
    TextWriter writer{text.data()};
    write_doc(writer, S, Kind, Doc.view());
    return text;
}();

template <class Entry>
PyCFunction as_cfunction(Entry* entry) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

}  // namespace detail

// A row of the module's function table: a type of its own, and no aggregate (as MethodRow,
// classes.hpp), so that neither can stand in the other's table. Each is the PyMethodDef that
// CPython reads.
struct FunctionRow : PyMethodDef {
    explicit FunctionRow(const PyMethodDef& row) : PyMethodDef(row) {}
};

template <Signature S, auto Impl, Text Doc = "">
FunctionRow function() {
    static_assert(!S.callable.qualified(), "a module function is named without a class");
    return FunctionRow({S.callable.text, detail::as_cfunction(&fastcall_entry<S, Impl>),
                        METH_FASTCALL | METH_KEYWORDS,
                        detail::doc_with_signature<S, CallableKind::Function, Doc>.data()});
}

// A method of a class, named with its class ("Array.reshape") as its errors name it.
template <Signature S, auto Impl, Text Doc = "">
MethodRow method() {
    static_assert(S.callable.qualified(), "a method is named with its class");
    constexpr std::string_view name = detail::shown_name(S.callable.view(), CallableKind::Method);
    const char* doc = detail::doc_with_signature<S, CallableKind::Method, Doc>.data();
    if constexpr (S.params.empty()) {
        return MethodRow({name.data(), &noargs_entry<Impl>, METH_NOARGS, doc});
    } else {
        return MethodRow({name.data(), detail::as_cfunction(&fastcall_entry<S, Impl>),
                          METH_FASTCALL | METH_KEYWORDS, doc});
    }
}

template <Signature S, auto Impl, Text Doc = "">
MethodRow static_method() {
    static_assert(S.callable.qualified(), "a static method is named with its class");
    constexpr std::string_view name =
        detail::shown_name(S.callable.view(), CallableKind::StaticMethod);
    return MethodRow({name.data(), detail::as_cfunction(&fastcall_entry<S, Impl>),
                      METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
                      detail::doc_with_signature<S, CallableKind::StaticMethod, Doc>.data()});
}

// A constructor (`tp_new`) with the class's doc, which opens with the constructor's text signature.
template <Signature S, auto Impl, Text Doc = "">
Constructor constructor() {
    return {detail::doc_with_signature<S, CallableKind::Constructor, Doc>.data(),
            &new_entry<S, Impl>};
}

// An operator of a class: a number slot and its implementation. Power takes a third operand
// (the modulus of the built-in pow), every other operator two.
template <int Slot, auto Impl>
PyType_Slot number_slot() {
    constexpr bool ternary = std::is_convertible_v<decltype(Impl), TernaryImpl>;
    static_assert(ternary == (Slot == Py_nb_power), "only the power slot takes three operands");
    if constexpr (ternary) {
        return {Slot, reinterpret_cast<void*>(&ternary_entry<Impl>)};
    } else {
        return {Slot, reinterpret_cast<void*>(&binary_entry<Impl>)};
    }
}

template <NoargsImpl Impl>
PyGetSetDef property(const char* name, const char* doc) {
    return {name, &getter_entry<Impl>, nullptr, doc, nullptr};
}

}  // namespace tarvex_python::binding
