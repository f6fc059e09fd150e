// How failures leave this layer: Python exceptions, set when they are raised.
//
// A conversion or check that fails sets the Python exception at once and returns `Raised`, a
// token that only says "an exception is pending in this thread". So `PyResult<T>` is a T or the
// proof that the caller has nothing left to do but return null to the interpreter. The error
// values of the libraries below map here: OmnarError to ValueError and TarvexError to
// RuntimeError, each with its display text, and a fatal assertion to FatalAssertion, a
// BaseException subclass that an ordinary `except Exception` does not swallow.
#pragma once

#include <Python.h>

#include <expected>
#include <string_view>

#include "omnar/error.hpp"
#include "tarvex_core/error.hpp"

namespace tarvex_python::binding {

struct Raised {};

template <class T>
using PyResult = std::expected<T, Raised>;

// The failure to return once a Python exception is set.
inline std::unexpected<Raised> raised() { return std::unexpected(Raised{}); }

std::unexpected<Raised> raise(PyObject* exception_type, std::string_view message);
std::unexpected<Raised> raise(const omnar::OmnarError& error);
std::unexpected<Raised> raise(const tarvex_core::TarvexError& error);
std::unexpected<Raised> raise_fatal_assertion(std::string_view message);

// The error conversion of TRY_MAP for a library error: raises it as its Python exception.
inline constexpr auto raise_error = [](const auto& error) { return raise(error).error(); };

// The FatalAssertion exception class, created on first use and kept for the life of the process.
PyObject* fatal_assertion_type();

// Whether the pending exception is an ordinary refusal of a conversion (TypeError, ValueError,
// OverflowError: the object is not a number of the kind asked for), which a caller may replace
// with its own. Anything else (KeyboardInterrupt, SystemExit, MemoryError, an error of the
// object's own code) must reach the interpreter unchanged.
bool conversion_refused();

// Attaches a PEP 678 note to the pending exception; on an interpreter whose exceptions have no
// `add_note` (or when adding fails) the exception stays as it was.
void add_note(std::string_view note);

}  // namespace tarvex_python::binding
