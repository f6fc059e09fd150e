// Conversions of Python arguments to C++ values.
//
// Each returns the value or fails with the exception that the conversion itself raised (CPython's
// own for numbers); `Arguments::convert` adds the note naming the parameter.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "omnar/error.hpp"
#include "tarvex_python/binding/error.hpp"
#include "tarvex_python/binding/ref.hpp"

namespace tarvex_python::binding {

// Rounds to the nearest float32. Beyond the float32 range the result is the infinity of that
// sign, decided here rather than left to a double-to-float conversion of an out-of-range value.
float narrow_to_f32(double value);

// `float` read directly; `int`, `bool` and anything with __float__ or __index__ via
// PyFloat_AsDouble.
PyResult<float> to_f32(PyObject* object);
// An `int`, or anything with __index__ (so not a float); negative or too large: OverflowError.
PyResult<std::uint64_t> to_u64(PyObject* object);
// As `to_u64`, within 0..4294967295 ("out of range integral type conversion attempted").
PyResult<std::uint32_t> to_u32(PyObject* object);
// Any sequence but `str`, item by item.
PyResult<std::vector<float>> to_f32_list(PyObject* object);
PyResult<omnar::Dims> to_u64_list(PyObject* object);
// None (or an omitted argument) gives no text; a `str` its UTF-8 text.
PyResult<std::optional<std::string>> to_optional_text(PyObject* object);

// Results.
PyResult<PyRef> to_float_list(const std::vector<float>& values);
PyResult<PyRef> to_int_list(const omnar::Dims& values);

}  // namespace tarvex_python::binding
